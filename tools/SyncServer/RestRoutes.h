// The REST interface's route table: every path with its method and handler,
// registered with the server's dispatcher at start-up. Routes whose handlers
// are not built yet are left out, so the dispatcher answers them 404 like any
// unknown URL.
// Thread-safety: call once on the main thread before serving starts.
#pragma once

class xServerUrlDispatcher;

// Registers the routes in table order and their body limits (the document
// upload, note and branch writes and attachment insert 1 GiB, the others
// 64 MiB); returns how many routes were registered.
int RegisterRestRoutes(xServerUrlDispatcher& dispatcher);
