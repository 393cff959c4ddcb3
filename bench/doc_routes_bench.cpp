// The document reading routes of the real ZtSyncServer under load: writes the
// shared 10,000-note document (HtmlBenchDoc.h) and hands it to
// bench/lib/doc_routes_bench.py, which uploads it to a server of its own and
// prints "/document/tree" and "/document/note" requests per second (wrk with
// a Lua body, over TLS keep-alive) beside "/ping" of the same run, and the
// tree's time in the server against Python's json.dumps of the same rows.
#include "HtmlBenchDoc.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

int main()
{
    // The server binary lies beside this program's folder in the build tree.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        std::perror("readlink");
        return 1;
    }
    self[n] = '\0';
    std::string build(self);
    build = build.substr(0, build.rfind('/'));  // <build>/bench
    build = build.substr(0, build.rfind('/'));  // <build>
    const std::string server = build + "/tools/SyncServer/ZtSyncServer";

    char folder[] = "/tmp/zt_docroutes_bench_XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = std::string(folder) + "/bench.ztd";
    const std::string html = HtmlBenchDoc::MakeDocument();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(html.data(), 1, html.size(), f) != html.size()) {
        std::perror("write");
        return 1;
    }
    std::fclose(f);
    std::printf("document: %d notes, %.1f MB (native HTML)\n", HtmlBenchDoc::kNotes, html.size() / 1e6);
    std::fflush(stdout);

    const std::string script = std::string(ZT_SOURCE_DIR) + "/bench/lib/doc_routes_bench.py";
    const std::string command = std::string(ZT_PYTHON) + " '" + script + "' '" + server + "' '" + path + "' " +
                                std::to_string(HtmlBenchDoc::kNotes);
    const int status = std::system(command.c_str());
    std::system((std::string("rm -rf '") + folder + "'").c_str());
    return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : 1;
}
