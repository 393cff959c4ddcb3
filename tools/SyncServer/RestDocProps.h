// The routes that read and write a stored document's own values apart from
// its notes: title, author, read-only flag, custom properties and bookmarks.
// Every write replaces the whole value or list, sets the properties-modified
// time to the client's "props_modified", marks the document modified and
// saves it; a refused request changes nothing (array elements are all
// checked before a list is touched).
// Thread-safety: handlers run on connection threads under the server lock.
#pragma once

class xHttpRequest;
class xHttpResponse;

// {"id", "password", "title" (string, may be empty), "props_modified"}.
void REST_DocWriteTitle(xHttpRequest& request, xHttpResponse& response);
// {"id", "password", "author" (string, may be empty), "props_modified"}.
void REST_DocWriteAuthor(xHttpRequest& request, xHttpResponse& response);
// {"id", "password", "props_modified", "read_only" (boolean)}.
void REST_DocWriteReadOnly(xHttpRequest& request, xHttpResponse& response);
// {"id", "password", "props_modified", "properties": [{"name", "value"}]}.
void REST_DocWriteProperties(xHttpRequest& request, xHttpResponse& response);
// {"id", "password", "props_modified", "bookmarks": [{"name", "path"}]}.
void REST_DocWriteBookmarks(xHttpRequest& request, xHttpResponse& response);
// {"id", "password"} -> {"properties": [{"name", "value"}], "props_modified"}.
void REST_DocGetProperties(xHttpRequest& request, xHttpResponse& response);
// {"id", "password"} -> {"bookmarks": [{"name", "path"}], "props_modified"}.
void REST_DocGetBookmarks(xHttpRequest& request, xHttpResponse& response);
