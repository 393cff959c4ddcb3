#include "SyncServer.h"

#include "RestCommon.h"
#include "RestSession.h"

// Constructed in this order, destroyed in the reverse one: the server's
// connection threads end before the route table and the documents go.
DocumentsList g_docs1;
GuiControllerBase g_gui_controller;
xServerUrlDispatcher dispatcher;
SyncServer serv(dispatcher);

SyncServer::SyncServer(xServerUrlDispatcher& dispatcher) : xSSLServerMthreaded(dispatcher)
{
    SetRestSessions(&GetSessions());
}

SyncServer::~SyncServer()
{
    WaitForConnections();
    SetRestSessions(nullptr);
}

void SyncServer::UpdateUserTraffic(xHttpRequest&, long long)
{
}

void SyncServer::PrepareRequest(xHttpRequest& request)
{
    PrepareJsonBody(request);
}
