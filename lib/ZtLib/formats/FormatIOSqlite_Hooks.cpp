// Write-through change hooks: every change of the model goes into the open
// transaction of the document at once. Every value is a bound parameter.
// Hooks of more than one statement run inside a savepoint and are rolled
// back to it on failure, so a failed hook leaves the file as it was.
#include "formats/FormatIOSqlite.h"

#include "NoteDocument.h"
#include "PixInfo.h"
#include "formats/FormatIOSqlite_Savepoint.h"
#include "logger.h"
#include "platform/Env.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

namespace {

// Takes two strings: the SQL text or, from UpdateNode, the name of the part that failed, and then
// the error message.
const char kUpdateLog[] = "Sqlite format [update node]: Sql [%s] failed! Error: %s\n";

// A task time: SQL NULL when not set (never the text "NULL").
void BindTime(CppSQLite3Statement& st, int param, const Timestamp& t, CppSQLite3Exception& err)
{
    if (t.IsValid())
        st.bind(param, static_cast<long long>(t.GetTime()), &err);
    else
        st.bindNull(param, &err);
}

int64_t NowSeconds()
{
    // Integer division drops the fraction of a second: 1999999 microseconds give 1.
    return zt::Env::Default()->NowMicros() / 1000000;
}

}  // namespace

// ---------------------------------------------------------------------------
// Notes rows

bool FormatIO_Sqlite::WriteNodePosition(const NoteNode& note)
{
    // Writes the parent and position of this one row; the siblings keep their numbers, so making
    // room among them is the caller's work. A note without a row is no failure, because the UPDATE
    // then just matches nothing.
    CppSQLite3Exception err;
    const char sql[] = "UPDATE notes SET note_pid=?, note_pos=? WHERE note_id=?";
    if (!m_statements.Run(sql, err, [&](CppSQLite3Statement& st) {
            st.bind(1, note.strParentID.c_str(), &err);
            st.bind(2, static_cast<int>(note.nPos), &err);
            st.bind(3, note.strID.c_str(), &err);
        })) {
        xLog(LOG_ERROR, kUpdateLog, sql, err.errorMessage());
        return false;
    }
    return true;
}

bool FormatIO_Sqlite::ShiftSiblings(const char* sql, const NoteNode& note, CppSQLite3Exception& err)
{
    // The SQL passed in must have its three parameters in this order: parent ID, position, the
    // note's own ID. Nothing is logged here; the error stays in err, and the caller reports it
    // under its own name.
    return m_statements.Run(sql, err, [&](CppSQLite3Statement& st) {
        st.bind(1, note.strParentID.c_str(), &err);
        st.bind(2, static_cast<int>(note.nPos), &err);
        st.bind(3, note.strID.c_str(), &err);
    });
}

bool FormatIO_Sqlite::HasAttachments(NoteNode& note)
{
    // Asks the table and not the in-memory list, so the answer does not depend on the attachments
    // having been loaded. A failed query is logged and gives false, which the caller cannot tell
    // from a note without attachments.
    CppSQLite3Exception err;
    CppSQLite3Statement st = m_db.compileStatement("SELECT COUNT(*) FROM attachments WHERE note_id=?", &err);
    st.bind(1, note.strID.c_str(), &err);
    CppSQLite3Query q = st.execQuery(&err);
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "Sqlite format [has att.]: Error: %s\n", err.errorMessage());
        return false;
    }
    return !q.eof() && q.getIntField(0) > 0;
}

bool FormatIO_Sqlite::HasNote(NoteNode& note)
{
    // As in HasAttachments, a failed query gives the same false as a count of zero. COUNT(*)
    // yields a row even when nothing matches, so the number decides and not the presence of a row.
    CppSQLite3Exception err;
    CppSQLite3Statement st = m_db.compileStatement("SELECT COUNT(*) FROM notes WHERE note_id=?", &err);
    st.bind(1, note.strID.c_str(), &err);
    CppSQLite3Query q = st.execQuery(&err);
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "Sqlite format [has note]: Error: %s\n", err.errorMessage());
        return false;
    }
    return !q.eof() && q.getIntField(0) > 0;
}

void FormatIO_Sqlite::OnNodeDeleted(NoteNode& note, bool renumber)
{
    // Until Commit at the end, each early return leaves the savepoint to undo the deletes done so
    // far. The statements name this note's ID alone: child notes keep their rows and need their
    // own call.
    SqliteSavepoint sp(m_statements, "node_delete");
    if (!sp.IsOpen())
        return;
    static const char* const kDeletes[] = {
        "DELETE FROM notes WHERE note_id=?",      "DELETE FROM custom_properties WHERE note_id=?",
        "DELETE FROM tags_notes WHERE note_id=?", "DELETE FROM attachments WHERE note_id=?",
        "DELETE FROM images WHERE note_id=?",     "DELETE FROM formatting WHERE note_id=?",
        "DELETE FROM links WHERE note_id=?",      "DELETE FROM anchors WHERE note_id=?",
    };
    CppSQLite3Exception err;
    for (const char* sql : kDeletes)
        if (!m_statements.Run(sql, err, [&](CppSQLite3Statement& st) { st.bind(1, note.strID.c_str(), &err); })) {
            xLog(LOG_ERROR, "%s\n", err.errorMessage());
            return;
        }
    // Closes the gap the note leaves among its siblings. With the deleted note at position 2,
    // siblings at 3 and 4 move to 2 and 3. The note object must therefore still hold its old
    // parent and position. Without renumber the gap stays.
    if (renumber) {
        const char shift[] = "UPDATE notes SET note_pos=note_pos-1 WHERE note_pid=? AND note_pos>? AND note_id<>?";
        if (!ShiftSiblings(shift, note, err)) {
            xLog(LOG_ERROR, "Sqlite format [delete node]: Error: %s\n", err.errorMessage());
            return;
        }
    }
    // The tombstone: an ID deleted before keeps its first one.
    CppSQLite3Exception tomb;
    m_statements.Run("INSERT OR IGNORE INTO deletions (note_id) VALUES (?)", tomb,
                     [&](CppSQLite3Statement& st) { st.bind(1, note.strID.c_str(), &tomb); });
    // An INSERT OR IGNORE that skips a duplicate sets no error, so deleting the same ID a second
    // time still reaches Commit. A real failure undoes the deletes too: a note does not vanish
    // without its tombstone.
    if (tomb.errorCode() != 0) {
        xLog(LOG_ERROR, "%s\n", tomb.errorMessage());
        return;
    }
    sp.Commit();
}

void FormatIO_Sqlite::OnNodeTxtInsert(NoteNode& note, int offset, int length)
{
    // Moves the stored pictures at or behind the insertion point. Inserting 3 characters at offset
    // 10 moves a picture at 10 to 13 and leaves one at 9 alone. The in-memory offsets are not
    // touched here.
    CppSQLite3Exception err;
    const char sql[] = "UPDATE images SET note_offset=note_offset+? WHERE note_id=? AND note_offset>=?";
    if (!m_statements.Run(sql, err, [&](CppSQLite3Statement& st) {
            st.bind(1, length, &err);
            st.bind(2, note.strID.c_str(), &err);
            st.bind(3, offset, &err);
        }))
        xLog(LOG_ERROR, "Sqlite format [update pix offsets]: SQL=[%s], Error: %s\n", sql, err.errorMessage());
}

void FormatIO_Sqlite::OnNodeTxtDelete(NoteNode& note, int offset, int length)
{
    // Shifts the pictures that lie behind the deleted range. Deleting 5 characters at offset 10
    // moves a picture at 15 to 10; one at 12 lies inside the range and is not changed by this
    // statement.
    CppSQLite3Exception err;
    const char sql[] = "UPDATE images SET note_offset=note_offset-? WHERE note_id=? AND note_offset>=?";
    if (!m_statements.Run(sql, err, [&](CppSQLite3Statement& st) {
            st.bind(1, length, &err);
            st.bind(2, note.strID.c_str(), &err);
            // The end of the range is added up in 64 bits, since offset plus length could overflow
            // an int.
            st.bind(3, static_cast<long long>(offset) + length, &err);
        }))
        xLog(LOG_ERROR, "Sqlite format [update pix offsets]: SQL=[%s], Error: %s\n", sql, err.errorMessage());
}

void FormatIO_Sqlite::OnNodeUpdate(NoteNode& note, unsigned mask, bool rowsAreNew, std::string* error)
{
    // The result is dropped here. A caller that must know about a failure passes error, which is
    // written on failure alone and so has to be empty beforehand to serve as a test.
    UpdateNode(note, mask, rowsAreNew, error);
}

bool FormatIO_Sqlite::UpdateNode(NoteNode& note, unsigned mask, bool rowsAreNew, std::string* error)
{
    mask &= NODE_ALL;
    // Must come before the first write below: a changed row raises the connection's change count,
    // and Take would then answer false. It is called even when rowsAreNew makes the answer
    // needless, because it also forgets the note whose rows are about to be written.
    const bool fresh = m_freshNote.Take(note.strID);
    SqliteSavepoint sp(m_statements, "node_update");
    if (!sp.IsOpen()) {
        if (error)
            *error = "cannot begin a savepoint";
        return false;
    }
    // These are the parts whose writers read note.pData, several of them without a null check. A
    // new part that uses the data must be added here. An update of just the position or title
    // leaves the data unallocated.
    const bool needsData =
        (mask & (NODE_FORMATTING | NODE_ANCHORS | NODE_PICTURES | NODE_PICTURES_INFO | NODE_ATTACHMENTS | NODE_LINKS |
                 NODE_TASK | NODE_TAGS | NODE_PROPERTIES | NODE_TEXT | NODE_INFO)) != 0;
    if (needsData)
        note.EnsureDataAllocated();
    CppSQLite3Exception err;
    // The rows in the other tables are written first and the notes row last. WriteOwnRows returns
    // null on success, otherwise a label for the log; the notes row is tried only after a success
    // and only if the mask names one of its parts.
    const char* failed = WriteOwnRows(note, mask, KnownNewRows(note, mask, rowsAreNew, fresh), err);
    if (!failed && (mask & kNoteRowParts) && !WriteNoteColumns(note, mask, err))
        failed = "UPDATE notes SET ...";
    if (failed) {
        xLog(LOG_ERROR, kUpdateLog, failed, err.errorMessage() ? err.errorMessage() : "");
        if (error)
            *error = err.errorMessage() ? err.errorMessage() : "";
        return false;  // the savepoint rolls the partial update back
    }
    // Rows of anchors or properties were written for a note whose row
    // nothing above proved to exist: they may belong to no note.
    if ((mask & (NODE_ANCHORS | NODE_PROPERTIES)) && !fresh && !(mask & (NODE_TEXT | NODE_TITLE | NODE_INFO)))
        m_freshNote.ForgetTables();
    sp.Commit();
    return true;
}

FormatIO_Sqlite::NewRows FormatIO_Sqlite::KnownNewRows(NoteNode& note, unsigned mask, bool rowsAreNew, bool fresh)
{
    NewRows known;
    // The caller's promise that no table holds rows of this note, taken without a look at the
    // database. Each flag set here skips a DELETE, so a wrong promise would leave old rows
    // standing beside the new ones.
    if (rowsAreNew) {
        known.indexed = known.anchors = known.properties = true;
    } else if (fresh) {
        // A fresh note has rows of its ID only where rows of an earlier note
        // of that ID were left: one look-up tells for the indexed tables,
        // the check of the transaction for the others.
        NoteNode* const one[] = {&note};
        // Without an indexed part in the mask the look-up is saved and the flag stays false. False
        // is the cautious answer throughout: it means that the old rows are deleted first, which
        // is harmless when there are none.
        known.indexed = (mask & kIndexedRowParts) && !HasRowsInIndexedTables(one);
        known.anchors = m_freshNote.HasNoRowsIn(SqliteFreshNote::kAnchors);
        known.properties = m_freshNote.HasNoRowsIn(SqliteFreshNote::kProperties);
    }
    return known;
}

const char* FormatIO_Sqlite::WriteOwnRows(NoteNode& note, unsigned mask, const NewRows& known, CppSQLite3Exception& err)
{
    // Deletes the note's old rows of one table, or reports success without a statement when the
    // indexed tables are known to hold none. It serves the pictures, attachments, links and tags;
    // the other writers receive their flag as an argument.
    auto clear = [&](const char* sql) {
        return known.indexed ||
               m_statements.Run(sql, err, [&](CppSQLite3Statement& st) { st.bind(1, note.strID.c_str(), &err); });
    };
    NoteNodeData* data = note.pData.get();  // allocated by the caller for every part below
    if ((mask & NODE_FORMATTING) && !WriteFormatting(note, known.indexed, err))
        return "formatting";
    if ((mask & NODE_ANCHORS) && !WriteAnchors(note, known.anchors, err))
        return "anchors";
    if (mask & NODE_PICTURES) {
        if (!clear("DELETE FROM images WHERE note_id=?"))
            return "DELETE FROM images WHERE note_id=?";
        // The pictures are inserted anew, so each one gets a new row ID in nRowID, and an ID
        // copied earlier no longer names its row. This is why NODE_PICTURES takes precedence over
        // NODE_PICTURES_INFO: the inserts store the current offsets anyway.
        for (PixInfo& picture : data->richText.lstPictures)
            OnNodePixAdded(note, picture);
    } else if (mask & NODE_PICTURES_INFO) {
        // Just the offsets are stored; the image data stays as it is. Pictures without a row ID
        // are passed over by OnNodePixMoved.
        for (size_t i = 0; i < data->richText.lstPictures.size(); ++i)
            OnNodePixMoved(note, static_cast<int>(i));
    }
    if (mask & NODE_ATTACHMENTS) {
        if (!clear("DELETE FROM attachments WHERE note_id=?"))
            return "DELETE FROM attachments WHERE note_id=?";
        // The list index becomes the stored position. The old rows are gone and the loop runs
        // upwards, so three attachments get 0, 1 and 2, and the shift inside InsertAttachment
        // finds no row to move.
        for (size_t i = 0; i < data->lstAttachments.size(); ++i)
            if (!InsertAttachment(note, static_cast<int>(i), err))
                return "INSERT INTO attachments";
    }
    if (mask & NODE_LINKS) {
        if (!clear("DELETE FROM links WHERE note_id=?"))
            return "DELETE FROM links WHERE note_id=?";
        for (const LinkInfo& link : data->richText.lstLinks)
            if (!InsertLink(link, note.strID, err))
                return "INSERT INTO links";
        if (data->link.IsValid()) {
            // The whole-note link shares the table with the links in the text. FetchLinks
            // recognises it by its negative offset, so the offset is forced to -1 whatever it was
            // before; at zero or above it would come back as an ordinary link.
            data->link.nOffset = -1;
            if (!InsertLink(data->link, note.strID, err))
                return "INSERT INTO links";
        }
    }
    if (mask & NODE_TAGS) {
        if (!clear("DELETE FROM tags_notes WHERE note_id=?"))
            return "DELETE FROM tags_notes WHERE note_id=?";
        if (!WriteTags(note, err))
            return "INSERT INTO tags_notes";
    }
    if ((mask & NODE_PROPERTIES) && !WriteProperties(note, known.properties, err))
        return "INSERT INTO custom_properties";
    return nullptr;
}

bool FormatIO_Sqlite::WriteNoteColumns(NoteNode& note, unsigned mask, CppSQLite3Exception& err)
{
    // Every part kept in the notes row goes into one statement: a note
    // written whole (a branch insert) rewrites its row once, not four times.
    std::string sql = "UPDATE notes SET ";
    // Appends one piece of the SET list. The text starts with a trailing space, so the first piece
    // gets no comma: position and title together give "note_pid=?, note_pos=?, note_title=?". The
    // mask must name at least one notes part, or the statement would have an empty SET list;
    // UpdateNode checks that.
    auto part = [&sql](const char* text) {
        if (sql.back() != ' ')
            sql += ", ";
        sql += text;
    };
    // is_expanded stands apart from the other info columns, at the very front. The binder below
    // tests the mask in the same order as these lines, and a part moved here must be moved there
    // too, or values would land in the wrong columns.
    if (mask & NODE_INFO)
        part("is_expanded=?");
    if (mask & NODE_TASK)
        part(
            "task_due_at=?, task_created_at=?, task_completed_at=?, task_expire_at=?, task_priority=?, "
            "task_status=?, task_repeating=?, task_last_acknowledged_at=?, task_alarm_mode=?, task_script_path=?");
    if (mask & NODE_POSITION)
        part("note_pid=?, note_pos=?");
    if (mask & NODE_TEXT)
        part("note_text=?");
    if (mask & NODE_TITLE)
        part("note_title=?");
    // This piece ends in a space, after which the helper above would add no comma. It therefore
    // has to stay the last one in the list.
    if (mask & NODE_INFO)
        part(
            "date_created=?, date_modified=?, icon_type=?, icon_info=?, is_finished=?, is_readonly=?, "
            "is_template=?, syntax_highlight=?, note_clone_id=?, use_custom_txt_color=?, use_custom_bkg_color=?, "
            "use_custom_font=?, custom_txt_color=?, custom_bkg_color=?, custom_font=?, "
            "use_custom_note_bkg_color=?, custom_note_bkg_color=? ");
    sql += " WHERE note_id=?";
    // SQLite counts the rows the WHERE clause matched, even if their values stay the same. Zero
    // therefore means that no row has this ID, not that nothing was different.
    int changes = 0;
    // Holds the colour texts made during binding. It is declared outside the binder so that they
    // live until Run has executed the statement.
    BoundTexts made;
    const bool ok = m_statements.Run(
        sql.c_str(), err,
        [&](CppSQLite3Statement& st) {
            // Counts the parameters from 1. BindTask and BindInfo take it by reference and move it
            // on by 10 and 17, so each part starts where the one before it ended.
            int i = 1;
            if (mask & NODE_INFO)
                st.bind(i++, note.bExpanded ? 1 : 0, &err);
            if (mask & NODE_TASK)
                BindTask(st, i, note, err);
            if (mask & NODE_POSITION) {
                st.bind(i++, note.strParentID.c_str(), &err);
                st.bind(i++, static_cast<int>(note.nPos), &err);
            }
            if (mask & NODE_TEXT)
                st.bind(i++, note.pData ? note.pData->richText.strText.c_str() : "", &err);
            if (mask & NODE_TITLE)
                st.bind(i++, note.strTitle.c_str(), &err);
            if (mask & NODE_INFO)
                BindInfo(st, i, note, made, err);
            // The ID takes the number after the last column. With all parts in the mask 32 values
            // come before it and it is number 33; with the title alone it is number 2.
            st.bind(i, note.strID.c_str(), &err);
        },
        &changes);
    if (!ok)
        return false;
    // Only the text, title and info parts name a note that must exist (the
    // tree position and the task of a missing note are no error).
    if (changes == 0 && (mask & (NODE_TEXT | NODE_TITLE | NODE_INFO))) {
        xLog(LOG_ERROR, "Sqlite format error: node to be updated ('%s') does not exist!\n", note.strID.c_str());
        // Run itself succeeded, so err is still empty here. Setting it gives UpdateNode a message
        // to log and hand on; the false result then also undoes the rows already written to the
        // other tables.
        CppSQLite3Exception::Set(&err, CPPSQLITE_ERROR, "node to be updated does not exist");
        return false;
    }
    // The hashes are written along with the text and with no other part. By now the row is known
    // to exist, so a hash statement that matches nothing means equal values and counts as success.
    return !(mask & NODE_TEXT) || WriteNoteHashes(note, err);
}

bool FormatIO_Sqlite::WriteNoteHashes(const NoteNode& note, CppSQLite3Exception& err)
{
    // Both hash columns are indexed: naming them in an UPDATE rewrites
    // their index entries even when the values stay, so the statement
    // matches the row only when a value differs.
    const char sql[] =
        "UPDATE notes SET hash=?1, hash_html=?2 WHERE note_id=?3 AND (hash IS NOT ?1 OR hash_html IS NOT ?2)";
    // Numbered parameters let three bound values serve five places. IS NOT treats NULL as a value:
    // a stored NULL differs from the bound text and the row is updated, while <> would yield NULL
    // and skip it.
    return m_statements.Run(sql, err, [&](CppSQLite3Statement& st) {
        st.bind(1, note.strHash.c_str(), &err);
        st.bind(2, note.strHashHtml.c_str(), &err);
        st.bind(3, note.strID.c_str(), &err);
    });
}

void FormatIO_Sqlite::BindInfo(CppSQLite3Statement& st, int& i, const NoteNode& note, BoundTexts& made,
                               CppSQLite3Exception& err)
{
    // Stores the text in the caller's container and binds it from there, not from a temporary that
    // would end with this call.
    auto colour = [&](const GdkColor& c) {
        made.push_back(StoredColourText(c));
        st.bindStatic(i++, made.back().c_str(), &err);
    };
    // Seventeen values in the order of the long info piece in WriteNoteColumns. The expanded flag
    // is not among them, as the caller binds it as the first parameter. A new column needs its
    // place in both lists.
    st.bind(i++, static_cast<long long>(note.nDateCreated), &err);
    st.bind(i++, static_cast<long long>(note.nDateModified), &err);
    st.bind(i++, static_cast<int>(note.nIconType), &err);
    st.bindStatic(i++, note.strIconInfo.c_str(), &err);
    st.bind(i++, note.bFinished ? 1 : 0, &err);
    st.bind(i++, note.bReadOnly ? 1 : 0, &err);
    st.bind(i++, note.bTemplate ? 1 : 0, &err);
    st.bindStatic(i++, note.pData ? note.pData->strSourceLanguage.c_str() : "", &err);
    st.bindStatic(i++, note.strCloneOfID.c_str(), &err);
    st.bind(i++, note.bUseCustomTxtColor ? 1 : 0, &err);
    st.bind(i++, note.bUseCustomBkgColor ? 1 : 0, &err);
    st.bind(i++, note.bUseCustomFont ? 1 : 0, &err);
    colour(note.colorText);
    colour(note.colorBkg);
    st.bindStatic(i++, note.strCustomFont.c_str(), &err);
    st.bind(i++, note.bUseCustomNoteBkgColor ? 1 : 0, &err);
    colour(note.colorNoteBkg);
}

bool FormatIO_Sqlite::WriteAnchors(NoteNode& note, bool rowsAreNew, CppSQLite3Exception& err)
{
    // The old anchors go even when the new list is empty; otherwise anchors removed from the note
    // would come back at the next load. With rowsAreNew there is nothing to remove, and the read
    // of the whole unindexed table is saved.
    if (!rowsAreNew && !m_statements.Run("DELETE FROM anchors WHERE note_id=?", err,
                                         [&](CppSQLite3Statement& st) { st.bind(1, note.strID.c_str(), &err); }))
        return false;
    if (note.pData->richText.lstAnchors.empty())
        return true;  // no statement for an empty list (most notes of a branch)
    SqliteStatementLease st =
        m_statements.Lend("INSERT INTO anchors (note_id, anc_name, anc_offset) VALUES (?, ?, ?)", err);
    for (const AnchorInfo& anchor : note.pData->richText.lstAnchors) {
        st->bind(1, note.strID.c_str(), &err);
        st->bind(2, anchor.strName.c_str(), &err);
        st->bind(3, anchor.nOffset, &err);
        st->execDML(&err);
        // The binds and the execution share err, so this one test also catches a failed bind. The
        // anchors inserted before it are undone by the savepoint of UpdateNode.
        if (err.errorCode() != 0)
            return false;
    }
    return true;
}

void FormatIO_Sqlite::BindTask(CppSQLite3Statement& st, int& i, const NoteNode& note, CppSQLite3Exception& err)
{
    const Task& task = note.pData->task;
    if (!task.bEnabled) {
        // A disabled task clears its columns. The 10 must equal the number of task columns in
        // WriteNoteColumns and of the binds below: one too few, and each later value would move
        // into the column before its own.
        for (int k = 0; k < 10; ++k)
            st.bindNull(i++, &err);
        return;
    }
    BindTime(st, i++, task.dtDue, err);
    BindTime(st, i++, task.dtCreated, err);
    BindTime(st, i++, task.dtCompleted, err);
    BindTime(st, i++, task.dtExpire, err);
    st.bind(i++, task.nPriority, &err);
    st.bind(i++, task.nStatus, &err);
    st.bind(i++, task.nRepeating, &err);
    BindTime(st, i++, task.dtLastAck, err);
    st.bind(i++, task.nAlarmMode, &err);
    st.bindStatic(i++, task.strScriptPath.c_str(), &err);
}

bool FormatIO_Sqlite::WriteTags(NoteNode& note, CppSQLite3Exception& err)
{
    const std::string& keywords = note.pData->strKeywords;
    size_t start = 0;
    // Walks through the text between semicolons and skips empty pieces. For ";a;b;" the starts are
    // 0, 1, 3 and 5: the first piece is empty, then come "a" and "b", and the last start equals
    // the length and gives nothing. A last keyword without a semicolon is taken too, since the end
    // then becomes the length.
    while (start <= keywords.size()) {
        size_t end = keywords.find(';', start);
        if (end == std::string::npos)
            end = keywords.size();
        if (end > start && !AddTagLink(note, keywords.substr(start, end - start), err))
            return false;
        start = end + 1;
    }
    return true;
}

bool FormatIO_Sqlite::WriteProperties(NoteNode& note, bool rowsAreNew, CppSQLite3Exception& err)
{
    if (note.strID.empty())
        ForgetDocPropRows();  // its rows read as the document's own
    // The set is replaced as a whole, so the delete comes before the test for an empty list: a
    // note whose last property was removed must lose its stored rows as well.
    if (!rowsAreNew && !m_statements.Run("DELETE FROM custom_properties WHERE note_id=?", err,
                                         [&](CppSQLite3Statement& st) { st.bind(1, note.strID.c_str(), &err); }))
        return false;
    if (note.pData->lstProperties.empty())
        return true;
    SqliteStatementLease st =
        m_statements.Lend("INSERT INTO custom_properties (note_id, prop_name, prop_value) VALUES (?, ?, ?)", err);
    for (const CustomProperty& p : note.pData->lstProperties) {
        st->bind(1, note.strID.c_str(), &err);
        st->bind(2, p.strName.c_str(), &err);
        st->bind(3, p.strValue.c_str(), &err);
        st->execDML(&err);
        if (err.errorCode() != 0)
            return false;
    }
    return true;
}

bool FormatIO_Sqlite::InsertLink(const LinkInfo& link, const std::string& noteId, CppSQLite3Exception& err)
{
    const char sql[] =
        "INSERT INTO links (note_id, note_offset, lnk_length, target_url, target_note_id) VALUES (?, ?, ?, ?, ?)";
    // The note ID comes as an argument because the link holds only the ID of its target. The
    // failure is logged here with the full SQL, as WriteOwnRows passes on no more than a short
    // label.
    if (!m_statements.Run(sql, err, [&](CppSQLite3Statement& st) {
            st.bind(1, noteId.c_str(), &err);
            st.bind(2, link.nOffset, &err);
            st.bind(3, link.nLength, &err);
            st.bind(4, link.strURL.c_str(), &err);
            st.bind(5, link.strNoteID.c_str(), &err);
        })) {
        xLog(LOG_ERROR, kUpdateLog, sql, err.errorMessage());
        return false;
    }
    return true;
}

void FormatIO_Sqlite::OnNodeUpdate_ReadOnly(NoteNode& note)
{
    // Writes this one flag without the rest of the info columns, so neither the modification date
    // nor unsaved attributes of the note reach the file. A single statement needs no savepoint.
    CppSQLite3Exception err;
    const char sql[] = "UPDATE notes SET is_readonly=? WHERE note_id=?";
    if (!m_statements.Run(sql, err, [&](CppSQLite3Statement& st) {
            st.bind(1, note.bReadOnly ? 1 : 0, &err);
            st.bind(2, note.strID.c_str(), &err);
        }))
        xLog(LOG_ERROR, kUpdateLog, sql, err.errorMessage());
}

// ---------------------------------------------------------------------------
// Attachments

bool FormatIO_Sqlite::InsertAttachment(NoteNode& note, int index, CppSQLite3Exception& err)
{
    // The index is used unchecked; both callers make sure that it lies inside the list.
    const AttInfo& att = note.pData->lstAttachments[static_cast<size_t>(index)];
    const char shift[] = "UPDATE attachments SET note_pos=note_pos+1 WHERE note_id=? AND note_pos>=?";
    // Makes room at the index. With stored positions 0, 1 and 2, an insert at 1 first moves the
    // last two to 2 and 3; an insert at the end moves nothing.
    if (!m_statements.Run(shift, err, [&](CppSQLite3Statement& st) {
            st.bind(1, note.strID.c_str(), &err);
            st.bind(2, index, &err);
        }))
        return false;
    const char sql[] =
        "INSERT INTO attachments (note_id, note_pos, att_title, att_data, att_size, hash, "
        "date_created, att_code, att_target) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
    // The length is bound as an int, so larger data is refused before the cast. The shift above
    // has already run at this point, and the caller's savepoint has to take it back.
    if (att.strData.size() > static_cast<size_t>(INT32_MAX)) {
        CppSQLite3Exception::Set(&err, CPPSQLITE_ERROR, "attachment too large");
        return false;
    }
    return m_statements.Run(sql, err, [&](CppSQLite3Statement& st) {
        st.bind(1, note.strID.c_str(), &err);
        st.bind(2, index, &err);
        st.bind(3, att.strTitle.c_str(), &err);
        st.bind(4, reinterpret_cast<const unsigned char*>(att.strData.data()), static_cast<int>(att.strData.size()),
                &err);
        // FetchAttachments reads this column when it loads without the data, so it must agree with
        // the length of the data stored beside it.
        st.bind(5, static_cast<int>(att.nSize), &err);
        st.bind(6, att.strHash.c_str(), &err);
        st.bind(7, static_cast<long long>(NowSeconds()), &err);
        st.bind(8, att.strCode.c_str(), &err);
        st.bind(9, att.strTarget.c_str(), &err);
    });
}

void FormatIO_Sqlite::OnNodeAttAdded(NoteNode& note, int index)
{
    note.EnsureDataAllocated();
    const int count = static_cast<int>(note.pData->lstAttachments.size());
    // A negative index stands for the last attachment: with three in the list it becomes 2. For an
    // empty list it stays -1 and the next test ends the call. The new attachment must already be
    // in the list.
    if (index < 0)
        index = count - 1;
    if (index < 0 || index >= count)
        return;
    SqliteSavepoint sp(m_statements, "att_add");
    CppSQLite3Exception err;
    if (!sp.IsOpen() || !InsertAttachment(note, index, err)) {
        xLog(LOG_ERROR, "Sqlite format [add att.]: Sql failed! Error: %s\n",
             err.errorMessage() ? err.errorMessage() : "");
        return;
    }
    sp.Commit();
}

void FormatIO_Sqlite::OnNodeAttRemoved(NoteNode& note, int index)
{
    SqliteSavepoint sp(m_statements, "att_remove");
    if (!sp.IsOpen())
        return;
    CppSQLite3Exception err;
    auto failed = [&](const char* sql) {
        xLog(LOG_ERROR, "Sqlite format [att del]: Sql [%s] failed! Error: %s\n", sql, err.errorMessage());
    };
    // The row is found by its rank in the order of the positions, not by a position equal to the
    // index, and the in-memory list is not consulted. The code is read now because the tombstone
    // needs it after the row is gone.
    const char read[] = "SELECT att_code, att_id FROM attachments WHERE note_id=? ORDER BY note_pos LIMIT 1 OFFSET ?";
    CppSQLite3Statement st = m_db.compileStatement(read, &err);
    st.bind(1, note.strID.c_str(), &err);
    st.bind(2, index, &err);
    CppSQLite3Query q = st.execQuery(&err);
    if (err.errorCode() != 0)
        return failed(read);
    if (q.eof())
        return;
    const std::string code = q.getStringField(0);
    const long long attId = q.getInt64Field(1, 0);
    // Both values have been copied out, so the read can end before the same table is changed.
    q.finalize();
    const char del[] = "DELETE FROM attachments WHERE att_id=?";
    if (!m_statements.Run(del, err, [&](CppSQLite3Statement& s) { s.bind(1, attId, &err); }))
        return failed(del);
    // Closes the gap: after index 1 of the positions 0, 1 and 2 is removed, the last one moves
    // from 2 to 1.
    const char shift[] = "UPDATE attachments SET note_pos=note_pos-1 WHERE note_id=? AND note_pos>?";
    if (!m_statements.Run(shift, err, [&](CppSQLite3Statement& s) {
            s.bind(1, note.strID.c_str(), &err);
            s.bind(2, index, &err);
        }))
        return failed(shift);
    const char tomb[] = "INSERT INTO deletions_attachments (att_code) VALUES (?)";
    // The tombstone belongs to the deletion. If it cannot be written, the savepoint brings the
    // attachment and the old positions back.
    if (!m_statements.Run(tomb, err, [&](CppSQLite3Statement& s) { s.bind(1, code.c_str(), &err); }))
        return failed(tomb);
    sp.Commit();
}

void FormatIO_Sqlite::OnNodeAttUpdated(NoteNode& note, int index)
{
    if (!note.pData || index < 0 || index >= static_cast<int>(note.pData->lstAttachments.size()))
        return;
    // Stores the title and target of an attachment that keeps its place; data, size and hash are
    // left alone. The inner SELECT turns the list index into a row ID, which works as long as list
    // and table have the same order.
    const AttInfo& att = note.pData->lstAttachments[static_cast<size_t>(index)];
    CppSQLite3Exception err;
    const char sql[] =
        "UPDATE attachments SET att_title=?, att_target=? WHERE att_id=(SELECT att_id FROM attachments "
        "WHERE note_id=? ORDER BY note_pos LIMIT 1 OFFSET ?)";
    if (!m_statements.Run(sql, err, [&](CppSQLite3Statement& st) {
            st.bind(1, att.strTitle.c_str(), &err);
            st.bind(2, att.strTarget.c_str(), &err);
            st.bind(3, note.strID.c_str(), &err);
            st.bind(4, index, &err);
        }))
        xLog(LOG_ERROR, "Sqlite format [att update]: Sql [%s] failed! Error: %s\n", sql, err.errorMessage());
}

// ---------------------------------------------------------------------------
// Pictures

void FormatIO_Sqlite::OnNodePixAdded(NoteNode& note, PixInfo& picture, const std::string& bytes)
{
    xLog(LOG_INFO, "Sqlite::OnNodePixAdded note=%s, name=%s, size=%d\n", note.strID.c_str(), picture.strName.c_str(),
         static_cast<int>(std::min<size_t>(bytes.size(), INT32_MAX)));
    const char sql[] =
        "INSERT INTO images (note_id, note_offset, image_title, image_data, is_png) VALUES (?, ?, ?, ?, ?)";
    CppSQLite3Exception err;
    // The size is checked before the cast to int that the bind needs. This branch sets err without
    // running a statement, which is why err is tested below and not the result of Run.
    if (bytes.size() > static_cast<size_t>(INT32_MAX))
        CppSQLite3Exception::Set(&err, CPPSQLITE_ERROR, "picture too large");
    else
        m_statements.Run(sql, err, [&](CppSQLite3Statement& st) {
            st.bind(1, note.strID.c_str(), &err);
            st.bind(2, picture.nOffset, &err);
            st.bind(3, picture.strName.c_str(), &err);
            st.bind(4, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), &err);
            st.bind(5, picture.bPNG ? 1 : 0, &err);
        });
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "Sqlite format [pix add]: Sql [%s] failed! Error: %s\n", sql, err.errorMessage());
        // Zero marks a picture without a row. OnNodePixMoved skips such a picture, so an ID from
        // an earlier row is not used by mistake.
        picture.nRowID = 0;
        return;
    }
    // Must be read straight after the insert, since the next insert on this connection replaces
    // the value. Moving and removing the picture later rely on it.
    picture.nRowID = m_db.lastRowId();
}

void FormatIO_Sqlite::OnNodePixAdded(NoteNode& note, PixInfo& picture)
{
    // Image bytes already in memory are stored as they are, without encoding the picture again.
    // SaveToBuffer is the way for a picture that has none.
    if (!picture.strData.empty()) {
        const std::string bytes = picture.strData;
        OnNodePixAdded(note, picture, bytes);
        return;
    }
    char* buffer = nullptr;
    size_t size = 0;
    std::string bytes;
    if (picture.SaveToBuffer(&buffer, &size)) {
        bytes.assign(buffer, size);
        // The buffer belongs to this method after a successful save and comes from GLib's
        // allocator, so it is copied and then released with g_free.
        g_free(buffer);
    }
    OnNodePixAdded(note, picture, bytes);
}

void FormatIO_Sqlite::OnNodePixRemoved(NoteNode& note, int index)
{
    if (!note.pData || index < 0 || index >= static_cast<int>(note.pData->richText.lstPictures.size()))
        return;
    // The row ID comes from the in-memory list, so this must be called while the picture is still
    // in it. OnNodeAttRemoved differs in this: it finds its row by the order in the table.
    const int64_t rowId = note.pData->richText.lstPictures[static_cast<size_t>(index)].nRowID;
    CppSQLite3Exception err;
    const char sql[] = "DELETE FROM images WHERE note_id=? AND image_id=?";
    if (!m_statements.Run(sql, err, [&](CppSQLite3Statement& st) {
            st.bind(1, note.strID.c_str(), &err);
            st.bind(2, static_cast<long long>(rowId), &err);
        }))
        xLog(LOG_ERROR, "Sqlite format [pix delete]: Sql [%s] failed! Error: %s\n", sql, err.errorMessage());
}

void FormatIO_Sqlite::OnNodePixMoved(NoteNode& note, int index) const
{
    if (!note.pData || index < 0 || index >= static_cast<int>(note.pData->richText.lstPictures.size()))
        return;
    const PixInfo& picture = note.pData->richText.lstPictures[static_cast<size_t>(index)];
    // A picture without a row has nothing to move; its offset is stored when it is inserted.
    if (picture.nRowID <= 0)
        return;
    CppSQLite3Exception err;
    if (!m_statements.Run("UPDATE images SET note_offset=? WHERE image_id=?", err, [&](CppSQLite3Statement& st) {
            st.bind(1, picture.nOffset, &err);
            st.bind(2, static_cast<long long>(picture.nRowID), &err);
        }))
        xLog(LOG_ERROR, "%s\n", err.errorMessage());
}

// ---------------------------------------------------------------------------
// Custom icons

void FormatIO_Sqlite::OnNodeCustomIconSet(NoteNode& note, PixInfo& picture)
{
    SqliteSavepoint sp(m_statements, "icon_set");
    if (!sp.IsOpen())
        return;
    // The old icon is cleared inside the savepoint, so if the new one cannot be stored the return
    // below also undoes the clearing and the note keeps its former icon.
    OnNodeCustomIconRemoved(note);
    std::string bytes = picture.strData;
    if (bytes.empty()) {
        char* buffer = nullptr;
        size_t size = 0;
        if (picture.SaveToBuffer(&buffer, &size)) {
            bytes.assign(buffer, size);
            g_free(buffer);
        }
    }
    const char sql[] = "UPDATE notes SET icon_file_title=?, icon_file_data=?, icon_file_is_png=? WHERE note_id=?";
    CppSQLite3Exception err;
    if (bytes.size() > static_cast<size_t>(INT32_MAX))
        CppSQLite3Exception::Set(&err, CPPSQLITE_ERROR, "picture too large");
    else
        m_statements.Run(sql, err, [&](CppSQLite3Statement& st) {
            st.bind(1, picture.strName.c_str(), &err);
            st.bind(2, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), &err);
            st.bind(3, picture.bPNG ? 1 : 0, &err);
            st.bind(4, note.strID.c_str(), &err);
        });
    if (err.errorCode() != 0) {
        xLog(LOG_ERROR, "Sqlite format [pix add]: Sql [%s] failed! Error: %s\n", sql, err.errorMessage());
        return;
    }
    sp.Commit();
}

void FormatIO_Sqlite::OnNodeCustomIconRemoved(NoteNode& note)
{
    const char sql[] =
        "UPDATE notes SET icon_file_title=NULL, icon_file_data=NULL, icon_file_is_png=NULL WHERE note_id=?";
    // Clears the three columns that hold the icon file. The icon type and icon text are separate
    // columns, written with NODE_INFO, and stay as they are.
    CppSQLite3Exception err;
    if (!m_statements.Run(sql, err, [&](CppSQLite3Statement& st) { st.bind(1, note.strID.c_str(), &err); }))
        xLog(LOG_ERROR, "Sqlite format [icon delete]: Sql [%s] failed! Error: %s\n", sql, err.errorMessage());
}

// ---------------------------------------------------------------------------
// Tags

bool FormatIO_Sqlite::AddTagLink(NoteNode& note, const std::string& tag, CppSQLite3Exception& err)
{
    long long tagId = 0;
    bool found = false;
    {
        // The look-up has a block of its own, so its query and the lent statement are released
        // before the inserts that follow, one of which writes to the table just read.
        SqliteStatementLease find = m_statements.Lend("SELECT tag_id FROM tags WHERE tag_name=?", err);
        find->bind(1, tag.c_str(), &err);
        CppSQLite3Query q = find->execQuery(&err);
        if (err.errorCode() != 0) {
            xLog(LOG_ERROR, "Sqlite format [add tag1]: Error: %s\n", err.errorMessage());
            return false;
        }
        found = !q.eof();
        tagId = found ? q.getInt64Field(0, 0) : 0;
    }
    if (!found) {
        if (!m_statements.Run("INSERT INTO tags (tag_name) VALUES (?)", err,
                              [&](CppSQLite3Statement& st) { st.bind(1, tag.c_str(), &err); })) {
            xLog(LOG_ERROR, "Sqlite format [add tag]: Error: %s\n", err.errorMessage());
            return false;
        }
        // The ID of the tag row just created, read before the insert into tags_notes replaces it.
        // If that insert gives a new tag the ID 7, the link is stored with 7, and the next note
        // with the same tag finds 7 and creates no second row.
        tagId = m_db.lastRowId();
    }
    if (!m_statements.Run("INSERT INTO tags_notes (note_id, tag_id) VALUES (?, ?)", err, [&](CppSQLite3Statement& st) {
            st.bind(1, note.strID.c_str(), &err);
            st.bind(2, tagId, &err);
        })) {
        xLog(LOG_ERROR, "Sqlite format [add tag2]: Error: %s\n", err.errorMessage());
        return false;
    }
    return true;
}

void FormatIO_Sqlite::OnNodeTagAdded(NoteNode& note, const std::string& tag)
{
    SqliteSavepoint sp(m_statements, "tag_add");
    CppSQLite3Exception err;
    // AddTagLink may write two rows. If the link fails, the savepoint also removes a tag row
    // created for it; the error has been logged there already.
    if (sp.IsOpen() && AddTagLink(note, tag, err))
        sp.Commit();
}

void FormatIO_Sqlite::OnNodeTagRemoved(NoteNode& note, const std::string& tag)
{
    CppSQLite3Exception err;
    // Removes at most one link between the note and the tag. The tag's own row stays, even if this
    // was its last note; OnRemoveTag deletes that one.
    const char sql[] =
        "DELETE FROM tags_notes WHERE id=(SELECT tags_notes.id FROM tags_notes, tags WHERE "
        "tags_notes.tag_id=tags.tag_id AND tags_notes.note_id=? AND tags.tag_name=? LIMIT 1)";
    if (!m_statements.Run(sql, err, [&](CppSQLite3Statement& st) {
            st.bind(1, note.strID.c_str(), &err);
            st.bind(2, tag.c_str(), &err);
        }))
        xLog(LOG_ERROR, "Sqlite format [del tag]: Error: %s\n", err.errorMessage());
}

void FormatIO_Sqlite::OnRemoveTag(const std::string& tag)
{
    // FetchTags joins through this row, so once it is gone the tag no longer appears among the
    // keywords of notes loaded afterwards.
    CppSQLite3Exception err;
    if (!m_statements.Run("DELETE FROM tags WHERE tag_name=?", err,
                          [&](CppSQLite3Statement& st) { st.bind(1, tag.c_str(), &err); }))
        xLog(LOG_ERROR, "Sqlite format [del tag3]: Error: %s\n", err.errorMessage());
}

// ---------------------------------------------------------------------------
// IDs and whole-document flags

void FormatIO_Sqlite::ModifyNoteID(const std::string& oldId, const std::string& newId)
{
    // Clone references and anchors follow the note too: left behind they
    // would point at an ID that no longer exists.
    m_freshNote.ForgetTables();
    // Each statement takes the new ID first and the old one second, which lets the loop below bind
    // them alike. When "A" becomes "B", children whose parent was "A" get "B" as their parent. A
    // new table that stores note IDs needs a line here.
    static const char* const kUpdates[] = {
        "UPDATE notes SET note_id=? WHERE note_id=?",
        "UPDATE notes SET note_pid=? WHERE note_pid=?",
        "UPDATE notes SET note_clone_id=? WHERE note_clone_id=?",
        "UPDATE images SET note_id=? WHERE note_id=?",
        "UPDATE attachments SET note_id=? WHERE note_id=?",
        "UPDATE formatting SET note_id=? WHERE note_id=?",
        "UPDATE tags_notes SET note_id=? WHERE note_id=?",
        "UPDATE links SET note_id=? WHERE note_id=?",
        "UPDATE anchors SET note_id=? WHERE note_id=?",
        "UPDATE bookmarks SET node_id=? WHERE node_id=?",
        "UPDATE custom_properties SET note_id=? WHERE note_id=?",
    };
    ForgetDocPropRows();  // an empty ID makes note rows the document's own
    SqliteSavepoint sp(m_statements, "modify_id");
    if (!sp.IsOpen())
        return;
    CppSQLite3Exception err;
    for (const char* sql : kUpdates) {
        if (!m_statements.Run(sql, err, [&](CppSQLite3Statement& st) {
                st.bind(1, newId.c_str(), &err);
                st.bind(2, oldId.c_str(), &err);
            })) {
            xLog(LOG_ERROR, "%s\n", err.errorMessage());
            // Leaving without Commit undoes the tables already changed, so the note is not left
            // half under one ID and half under the other.
            return;
        }
        // Compares pointers, not texts: the message is written once, for the notes row, and not
        // for the statements that follow. It appears before the commit, so a later failure can
        // still undo the change.
        if (sql == kUpdates[0])
            xLog(LOG_INFO, "Sqlite format [modify ID]: SQL=[%s], Success\n", sql);
    }
    sp.Commit();
}

void FormatIO_Sqlite::OnExpandAll()
{
    CppSQLite3Exception err;
    // One statement without parameters sets the flag in each notes row, instead of one update per
    // note. It counts as changed rows, so a note inserted just before is no longer fresh for Take.
    m_db.execDML("UPDATE notes SET is_expanded=1", &err);
    if (err.errorCode() != 0)
        xLog(LOG_ERROR, "Sqlite format [expand all]: Sql failed! Error: %s\n", err.errorMessage());
}

void FormatIO_Sqlite::OnCollapseAll()
{
    CppSQLite3Exception err;
    // The counterpart of OnExpandAll, with the same effect on Take. The flags of the notes in
    // memory are not changed here.
    m_db.execDML("UPDATE notes SET is_expanded=0", &err);
    if (err.errorCode() != 0)
        xLog(LOG_ERROR, "Sqlite format [collapse all]: Sql failed! Error: %s\n", err.errorMessage());
}
