// HTTPS server for the transport benchmark: answers every request with an
// empty 200 over TLS keep-alive, one thread per connection, through the same
// TLS socket, packet reader and messages as the sync server. Started by
// bench/https_bench.sh, which drives it with wrk beside nginx.
#include "net/xSSLContext.h"
#include "net/xSSLSocket.h"
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void ServeConnection(const xSSLContext* ctx, SOCKET s)
{
    xSSLSocket sock;
    sock.Attach(s);
    if (!sock.SSLHandshake(*ctx, true, nullptr))
        return;
    std::string text;
    while (sock.IsValid() && sock.ReadHttpPacketData(text, false, 1000)) {
        xHttpRequest request;
        request.FromString(text);
        xHttpResponse response;
        response.GetHeader().setKeepAlive(true);
        std::string reply = response.ToString();
        if (sock.Write(reply) != (int)reply.size())
            break;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        printf("bench_https_echo: run by bench/https_bench.sh (usage: %s CERT KEY PORT)\n", argv[0]);
        return 0;
    }
    xSSLSocket::InitSSLLib();
    xHttpHeader::InitLibrary();
    xSSLContext ctx;
    if (!ctx.Create(6, nullptr, nullptr) || !ctx.LoadKey(argv[1], argv[2], "", SSL_FILETYPE_PEM)) {
        fprintf(stderr, "bench_https_echo: cannot load %s / %s\n", argv[1], argv[2]);
        return 1;
    }
    xSSLSocket listener;
    if (!listener.Open("127.0.0.1", (unsigned short)atoi(argv[3])) || !listener.Listen(64)) {
        fprintf(stderr, "bench_https_echo: cannot listen on port %s\n", argv[3]);
        return 1;
    }
    printf("listening on %d\n", listener.GetLocalPort());
    fflush(stdout);
    for (;;) {
        SOCKET s = listener.Accept(0);
        if (s == INVALID_SOCKET)
            break;
        std::thread(ServeConnection, &ctx, s).detach();
    }
    return 0;
}
