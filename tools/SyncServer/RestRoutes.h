// The REST interface's route table: every path with its method and handler,
// registered with the server's dispatcher at start-up. Routes whose handlers
// are not built yet answer 404 like any unknown URL: left out, or, where the
// prefix search would hand them to a registered route above them, registered
// with a handler that answers exactly as an unknown URL does.
// Thread-safety: call once on the main thread before serving starts.
#pragma once

class xServerUrlDispatcher;

// Registers the routes in table order and their body limits (the document
// upload, note and branch writes and attachment insert 1 GiB, the others
// 64 MiB); returns how many routes were registered (the unknown-URL
// stand-ins not counted).
int RegisterRestRoutes(xServerUrlDispatcher& dispatcher);
