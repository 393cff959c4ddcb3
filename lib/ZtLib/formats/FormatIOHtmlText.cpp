/*
 * Copies a folder tree depth first, passing files to copy_file and folders to a recursive call.
 * The top source folder is listed before its destination is created, so one that cannot be listed
 * leaves nothing behind. The first failure ends the copy at every level.
 */
#include "formats/FormatIOHtmlText.h"

#include "EnumDirectory.h"
#include "FilePath.h"
#include "logger.h"
#include "platform/Env.h"

#include <string>
#include <vector>

namespace {

// Creates folder path and its missing parents with the export's bits.
bool MakeDirWithParents(const std::string& path)
{
    zt::Env* env = zt::Env::Default();
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty())
        return false;
    // Creates each parent from the top down, then the folder itself: "/a/b" gives "/a", then
    // "/a/b". The second slash of "a//b" is skipped, as it would repeat "a".
    for (size_t i = 1; i <= folder.size(); i++) {
        if (i < folder.size() && folder[i] != '/')
            continue;
        if (folder[i - 1] == '/')
            continue;
        int rc = env->CreateDir(folder.substr(0, i), 0744);
        if (rc != 0 && rc != zt::kErrExists)
            return false;
    }
    // The loop accepts an existing entry of whatever kind, so this check rejects a plain file
    // standing where the folder should be.
    zt::FileInfo info;
    return env->Stat(folder, info) == 0 && info.isDir;
}

}  // namespace

bool copy_dir(const char* src, const char* dst)
{
    zt::Env* env = zt::Env::Default();
    std::vector<std::string> names;
    if (env->ListDir(src, names) != 0) {
        xLog(LOG_INFO, "copy_dir: fail to open src dir [%s]\n", src);
        return false;
    }
    if (!MakeDirWithParents(dst)) {
        xLog(LOG_INFO, "copy_dir: fail to create dst dir [%s]\n", dst);
        return false;
    }
    std::string srcDir = src, dstDir = dst;
    EnsureTerminated(srcDir, '/');
    EnsureTerminated(dstDir, '/');
    for (const std::string& name : names) {
        std::string srcPath = srcDir + name;
        std::string dstPath = dstDir + name;
        zt::FileInfo info;
        // An entry whose Stat fails is handled as a file too, so copy_file decides the outcome.
        bool isDir = env->Stat(srcPath, info, false) == 0 && info.isDir;
        if (!isDir) {
            if (!copy_file(srcPath, dstPath))
                return false;
            continue;
        }
        if (!MakeDirWithParents(dstPath)) {
            xLog(LOG_INFO, "copy_dir: fail to create sub dir [%s]\n", dstPath.c_str());
            return false;
        }
        if (!copy_dir(srcPath.c_str(), dstPath.c_str()))
            return false;
    }
    return true;
}
