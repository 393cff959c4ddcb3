/*
 * One background thread owns the connections here: it accepts a socket, does the TLS handshake,
 * then loops reading a request, taking a step, recording the text and acting on the step. The
 * test's thread meets it in the step queue and the request list, both under m_lock, and in atomics
 * for the stop flag and the connection count. Steps are used up in push order across connections,
 * so a reconnecting client goes on where the last connection left the script. Start must succeed
 * before the port is usable, and Stop joins the thread.
 */
#include "support/ScriptedTlsServer.h"

#include "support/HttpsTestServer.h"

#include <cstdio>

bool ScriptedTlsServer::Start(const std::string& certFile, const std::string& keyFile, bool handshake)
{
    m_bHandshake = handshake;
    m_nPort = OpenTlsListener(m_objContext, m_objListener, certFile, keyFile);
    // No thread exists after this return, so a later Stop() finds nothing joinable and does
    // nothing.
    if (m_nPort <= 0)
        return false;
    m_objThread = std::thread([this] { Serve(); });
    return true;
}

void ScriptedTlsServer::Stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit Stop().
    if (!m_objThread.joinable())
        return;
    // The flag goes up before the listener closes, because a thread busy with a connection looks
    // only at the flag, between its 50 ms waits.
    m_bStop = true;
    m_objListener.Close();
    m_objThread.join();
}

void ScriptedTlsServer::Push(const Step& step)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lstSteps.push_back(step);
}

void ScriptedTlsServer::Push(const std::string& reply, bool close)
{
    Step step;
    step.reply = reply;
    step.close = close;
    Push(step);
}

std::vector<std::string> ScriptedTlsServer::Requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lstRequests;
}

std::string ScriptedTlsServer::Reply(int code, const std::string& reason, const std::vector<std::string>& headers,
                                     const std::string& body, long long length)
{
    std::string out = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n";
    for (const std::string& h : headers)
        out += h + "\r\n";
    // With the body "abc", -2 becomes 3 and gives a true header, 5 announces two bytes that never
    // come, and -1 leaves the header out.
    if (length == -2)
        length = (long long)body.size();
    if (length >= 0)
        out += "Content-Length: " + std::to_string(length) + "\r\n";
    return out + "\r\n" + body;
}

bool ScriptedTlsServer::NextStep(Step& step)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_lstSteps.empty()) {
        // Clears flags the caller's step may carry, so the fallback is a plain reply with
        // "Content-Length: 0" that leaves the connection open.
        step = Step();
        step.reply = Reply(500, "Internal Server Error", {}, "");
        return false;
    }
    step = m_lstSteps.front();
    m_lstSteps.pop_front();
    return true;
}

void ScriptedTlsServer::Serve()
{
    while (!m_bStop) {
        SOCKET s = m_objListener.Accept(0);
        if (s == INVALID_SOCKET)
            break;
        // Counted before the handshake, so connections whose handshake fails are included.
        m_nConnections++;
        if (!m_bHandshake) {
            // Holds the TCP connection without a word until the peer leaves.
            xSocket raw;
            raw.Attach(s);
            // Bytes from the peer, such as its TLS hello, are read and dropped; a read result of 0
            // or less ends the wait.
            char c;
            while (!m_bStop) {
                if (raw.WaitUntilReadable(50) && raw.Read(&c, 1) <= 0)
                    break;
            }
            continue;
        }
        xSSLSocket sock;
        sock.Attach(s);
        if (!sock.SSLHandshake(m_objContext, true, nullptr))
            continue;
        ServeConnection(sock);
        sock.Close();
    }
}

bool ScriptedTlsServer::ServeConnection(xSSLSocket& sock)
{
    // Pending bytes are asked for before the socket is polled, since TLS may already hold
    // decrypted data while the socket itself has nothing to read.
    while (sock.IsValid() && !m_bStop) {
        // Wait in short slices so that Stop() is seen.
        if (sock.GetPendingRead() <= 0 && !sock.WaitUntilReadable(50))
            continue;
        bool headerOnly = false;
        {
            // The front step decides how the request is read, so it is looked at before the read
            // but not removed. Only this thread pops, so a step seen here is the one NextStep()
            // takes.
            std::lock_guard<std::mutex> guard(m_lock);
            headerOnly = !m_lstSteps.empty() && m_lstSteps.front().closeAfterHeader;
        }
        std::string text;
        if (headerOnly) {
            char buf[4096];
            while (text.find("\r\n\r\n") == std::string::npos) {
                int n = sock.ReadEx(buf, sizeof(buf), 0);
                if (n <= 0)
                    return false;
                text.append(buf, (size_t)n);
            }
        } else if (!sock.ReadHttpPacketData(text, false, 1000)) {
            // The peer left (or sent a partial request): no step is used.
            return false;
        }
        Step step;
        NextStep(step);
        {
            // Recorded before the reply is written, so a client that has its answer can count on
            // finding the request in Requests(). A header-only read may have fetched the start of
            // the body too; the text is cut after the blank line.
            std::lock_guard<std::mutex> guard(m_lock);
            m_lstRequests.push_back(headerOnly ? text.substr(0, text.find("\r\n\r\n") + 4) : text);
        }
        if (headerOnly)
            return false;
        if (step.silent) {
            char c;
            while (!m_bStop && sock.IsValid()) {
                if (sock.WaitUntilReadable(50) && sock.ReadEx(&c, 1, 0) <= 0)
                    break;
            }
            return false;
        }
        // An empty reply with no flags set writes nothing and goes back to waiting for the next
        // request.
        if (!step.reply.empty() && sock.Write(step.reply) != (int)step.reply.size())
            return false;
        if (step.close)
            return false;
    }
    return false;
}
