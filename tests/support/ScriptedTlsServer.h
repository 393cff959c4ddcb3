// A TLS server for client tests that answers with scripted raw bytes: each
// request read takes the next step of the script, which may send any text
// (malformed on purpose: wrong lengths, broken gzip, no reply at all), close
// the connection, or stay silent. Connections are served one after another on
// one thread; every request text and the number of connections are recorded.
// Start, Push and the queries run on the test's thread; the script is taken
// under a lock by the serving thread.
#pragma once

#include "net/xSSLContext.h"
#include "net/xSSLSocket.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedTlsServer
{
public:
    struct Step {
        // Bytes written after the request has been read.
        std::string reply;
        // Close the connection after writing.
        bool close = false;
        // Write nothing and keep the connection open until Stop().
        bool silent = false;
        // Close the connection after reading only the request's header block
        // (the body, if any, is left unread).
        bool closeAfterHeader = false;
    };

    ScriptedTlsServer() = default;
    ~ScriptedTlsServer() { Stop(); }
    ScriptedTlsServer(const ScriptedTlsServer&) = delete;
    ScriptedTlsServer& operator=(const ScriptedTlsServer&) = delete;

    // Loads certificate and key, listens on a free loopback port and serves.
    // With `handshake` false the server accepts TCP and never speaks TLS.
    bool Start(const std::string& certFile, const std::string& keyFile, bool handshake = true);
    void Stop();
    int GetPort() const { return m_nPort; }

    // Appends a step. A request that finds the script empty is answered
    // "HTTP/1.1 500 Internal Server Error" with an empty body.
    void Push(const Step& step);
    void Push(const std::string& reply, bool close = false);

    // Request texts read so far (header block and body as received).
    std::vector<std::string> Requests() const;
    int Connections() const { return m_nConnections.load(); }

    // A reply text: status line, the given header lines (each "Name: value"),
    // "Content-Length" of the body unless `length` overrides it (-1: none).
    static std::string Reply(int code, const std::string& reason, const std::vector<std::string>& headers,
                             const std::string& body, long long length = -2);

private:
    void Serve();
    bool ServeConnection(xSSLSocket& sock);
    bool NextStep(Step& step);

    xSSLContext m_objContext;
    xSSLSocket m_objListener;
    bool m_bHandshake = true;
    int m_nPort = -1;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nConnections{0};
    std::thread m_objThread;
    mutable std::mutex m_lock;
    std::condition_variable m_objStopped;
    std::deque<Step> m_lstSteps;
    std::vector<std::string> m_lstRequests;
};
