// The program's server object and the process-wide objects the REST handlers
// share with it: the open documents, their non-interactive user-interface
// callbacks, the route table and the server itself. SyncServer is the
// thread-per-connection TLS server whose session table the REST handlers use.
// Thread-safety: the objects are constructed before main and configured on
// the main thread before serving; afterwards the handlers reach the shared
// documents only under the server lock (serv.GetServerLock()).
#pragma once

#include "DocumentsList.h"
#include "GuiControllerBase.h"
#include "sync/xSSLServerMthreaded.h"
#include "sync/xServerUrlDispatcher.h"

class SyncServer : public xSSLServerMthreaded
{
public:
    // Registers the server's session table with the REST handlers.
    explicit SyncServer(xServerUrlDispatcher& dispatcher);
    // Gives the handlers back their own table.
    ~SyncServer() override;
    SyncServer(const SyncServer&) = delete;
    SyncServer& operator=(const SyncServer&) = delete;

    // Traffic is not counted.
    void UpdateUserTraffic(xHttpRequest& request, long long bytes) override;
    // Inflates and parses a JSON body before the server lock is taken.
    void PrepareRequest(xHttpRequest& request) override;
};

// The open documents of the REST handlers.
extern DocumentsList g_docs1;
// The callbacks given to those documents (default, non-interactive answers).
extern GuiControllerBase g_gui_controller;
// The route table, filled at start-up.
extern xServerUrlDispatcher dispatcher;
// The program's one server.
extern SyncServer serv;
