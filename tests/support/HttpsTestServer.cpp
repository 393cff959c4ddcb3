/*
 * Runs an HTTPS server inside the test process. One thread accepts connections and starts a new
 * thread for each socket, which does the handshake and then reads requests, calls the handler and
 * writes its replies in a loop. Start stores the handler and loads the context before it starts
 * the accept thread, so connection threads use them without a lock; the handler may run on several
 * threads at once. The mutex guards the list of connection threads.
 */
#include "support/HttpsTestServer.h"

int OpenTlsListener(xSSLContext& context, xSSLSocket& listener, const std::string& certFile, const std::string& keyFile)
{
    xSSLSocket::InitSSLLib();
    xHttpHeader::InitLibrary();
    if (!context.Create(6, nullptr, nullptr) || !context.LoadKey(certFile, keyFile, "", SSL_FILETYPE_PEM))
        return -1;
    if (!listener.Open("127.0.0.1", 0) || !listener.Listen(16))
        return -1;
    // Port 0 in Open lets the system choose, so the real number is known after the socket is open.
    const int port = listener.GetLocalPort();
    return port > 0 ? port : -1;
}

bool HttpsTestServer::MakeCertificate(const std::string& folder)
{
    // The folder is joined to the file names without a separator, so it must end with a slash:
    // "/tmp/t/" gives "/tmp/t/key.pem".
    int status = -1;
    RunShell("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj /CN=localhost -keyout '" + folder +
                 "key.pem' -out '" + folder + "cert.pem' 2>/dev/null",
             &status);
    return status == 0;
}

bool HttpsTestServer::Start(const std::string& certFile, const std::string& keyFile, Handler handler)
{
    m_fnHandler = std::move(handler);
    m_nPort = OpenTlsListener(m_objContext, m_objListener, certFile, keyFile);
    if (m_nPort <= 0)
        return false;
    m_objAcceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void HttpsTestServer::Stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit Stop, and covers a
    // server that never started.
    if (!m_objAcceptThread.joinable())
        return;
    m_bStop = true;
    m_objListener.Close();
    m_objAcceptThread.join();
    // The accept thread has ended, so the list can no longer grow and the swap takes all
    // connection threads. They are joined after the lock is released.
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        threads.swap(m_lstConnections);
    }
    for (std::thread& t : threads)
        t.join();
}

void HttpsTestServer::AcceptLoop()
{
    while (!m_bStop) {
        SOCKET s = m_objListener.Accept(0);
        if (s == INVALID_SOCKET)
            break;
        std::lock_guard<std::mutex> guard(m_lock);
        m_lstConnections.emplace_back([this, s] { Serve(s); });
    }
}

void HttpsTestServer::Serve(SOCKET s)
{
    xSSLSocket sock;
    sock.Attach(s);
    if (!sock.SSLHandshake(m_objContext, true, nullptr))
        return;
    while (sock.IsValid()) {
        std::string text;
        if (!sock.ReadHttpPacketData(text, false, 1000))
            break;
        // Counted before the handler runs, so a handler already sees its own request in the count.
        m_nRequests++;
        xHttpRequest request;
        request.FromString(text);
        xHttpResponse response;
        m_fnHandler(request, response);
        std::string reply = response.ToString();
        if (sock.Write(reply) != (int)reply.size())
            break;
        std::string connection;
        if (request.GetHeader().GetHeader("Connection", connection, false) &&
            (connection.find("close") != std::string::npos || connection.find("Close") != std::string::npos))
            break;
    }
    sock.Close();
}
