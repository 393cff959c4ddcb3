/*
 * Binds REST paths to an HTTP method and a handler, and sets how large a body each path may carry.
 * Two constant tables hold the data, and one function walks them into the caller's dispatcher,
 * body limits first and handlers after. The handlers live in other units, and no state is kept
 * here once registration is done. A new route needs a row in the route table and, if its bodies
 * may outgrow the default limit, its path in the large-body list as well.
 */
#include "RestRoutes.h"

#include "RestCommon.h"
#include "RestDocCompare.h"
#include "RestDocRead.h"
#include "RestDocProps.h"
#include "RestDocWrite.h"
#include "RestDocument.h"
#include "RestSession.h"
#include "RestUser.h"
#include "sync/xHttpResponse.h"
#include "sync/xServerUrlDispatcher.h"

namespace {

// One row of the route table. The path holds no variable part: an upload is registered as
// "/document/upload", and its handler takes the document id from the end of the request URI.
struct RestRoute {
    // Points to a string literal, so it stays valid for the life of the program.
    const char* path;
    xHttpHeader::xHttpMethod method;
    xRestHandler handler;
};

// The whole interface in its registration order.
const RestRoute kRestRoutes[] = {
    {"/login", xHttpHeader::HTTP_POST, REST_Login},
    {"/logout", xHttpHeader::HTTP_POST, REST_Logout},
    {"/log", xHttpHeader::HTTP_GET, REST_ServerLog},
    {"/user/list", xHttpHeader::HTTP_GET, REST_UserList},
    {"/user/create", xHttpHeader::HTTP_POST, REST_UserCreate},
    {"/user/delete", xHttpHeader::HTTP_POST, REST_UserDelete},
    {"/user/password", xHttpHeader::HTTP_POST, REST_UserSetPassword},
    {"/document/list", xHttpHeader::HTTP_GET, REST_DocList},
    {"/document/create", xHttpHeader::HTTP_POST, REST_DocCreate},
    {"/document/upload", xHttpHeader::HTTP_PUT, REST_DocUpload},
    {"/document/delete", xHttpHeader::HTTP_POST, REST_DocDelete},
    {"/document/download", xHttpHeader::HTTP_POST, REST_DocDownload},
    {"/document/match", xHttpHeader::HTTP_POST, REST_DocMatch},
    {"/document/tree", xHttpHeader::HTTP_POST, REST_DocTree},
    {"/document/note", xHttpHeader::HTTP_POST, REST_DocNote},
    {"/document/compare", xHttpHeader::HTTP_POST, REST_DocCompare},
    {"/document/note/delete", xHttpHeader::HTTP_POST, REST_DocNoteDelete},
    {"/document/branch", xHttpHeader::HTTP_POST, REST_DocGetBranch},
    {"/document/branch/create", xHttpHeader::HTTP_POST, REST_DocWriteBranch},
    {"/document/note/write", xHttpHeader::HTTP_POST, REST_DocWriteNote},
    {"/document/note/move", xHttpHeader::HTTP_POST, REST_DocMoveNote},
    {"/document/note/title", xHttpHeader::HTTP_POST, REST_NoteGetTitle},
    {"/document/note/rename", xHttpHeader::HTTP_POST, REST_NoteSetTitle},
    {"/document/note/attachment", xHttpHeader::HTTP_POST, REST_NoteGetAttachment},
    {"/document/note/attachment/create", xHttpHeader::HTTP_POST, REST_NoteInsertAttachment},
    {"/document/note/attachment/delete", xHttpHeader::HTTP_POST, REST_NoteDeleteAttachment},
    {"/ping", xHttpHeader::HTTP_POST, REST_Ping},
    {"/document/note/properties", xHttpHeader::HTTP_POST, REST_DocNoteProperties},
    {"/document/note/properties/write", xHttpHeader::HTTP_POST, REST_DocWriteNoteProperties},
    {"/document/title/write", xHttpHeader::HTTP_POST, REST_DocWriteTitle},
    {"/document/properties/write", xHttpHeader::HTTP_POST, REST_DocWriteProperties},
    {"/document/bookmarks/write", xHttpHeader::HTTP_POST, REST_DocWriteBookmarks},
    {"/document/properties", xHttpHeader::HTTP_POST, REST_DocGetProperties},
    {"/document/bookmarks", xHttpHeader::HTTP_POST, REST_DocGetBookmarks},
    {"/document/readonly/write", xHttpHeader::HTTP_POST, REST_DocWriteReadOnly},
    {"/document/author/write", xHttpHeader::HTTP_POST, REST_DocWriteAuthor},
    {"/user/stats/traffic", xHttpHeader::HTTP_POST, REST_StatsGetUserTraffic},
    {"/user/stats/traffic/reset", xHttpHeader::HTTP_POST, REST_StatsResetUserTraffic},
};

// Routes that carry whole documents, note contents or attachments keep the
// HTTP layer's limit; every other route takes the dispatcher's default.
const char* const kLargeBodyRoutes[] = {
    "/document/upload",
    "/document/note/write",
    "/document/branch/create",
    "/document/note/attachment/create",
};

}  // namespace

// Takes all its input from the two tables, so changing the interface means editing rows, not this
// function.
int RegisterRestRoutes(xServerUrlDispatcher& dispatcher)
{
    dispatcher.SetDefaultBodyLimit(xServerUrlDispatcher::DEFAULT_BODY_LIMIT);
    // These paths are matched to the route table by spelling alone. A path renamed there must be
    // renamed in this list too, or its large bodies fall under the default limit.
    for (const char* path : kLargeBodyRoutes)
        dispatcher.SetBodyLimit(path, HTTP_MAX_BODY_SIZE);
    int count = 0;
    for (const RestRoute& route : kRestRoutes) {
        // The dispatcher takes the handler first, while a table row starts with the path.
        dispatcher.RegisterHandler(route.handler, route.path, route.method);
        // Goes up once per table row, so the 38 rows give a result of 38.
        count++;
    }
    return count;
}
