// The SQLite document format (.ztdb, FORMAT_SQLITE): one note document in an
// ordinary SQLite 3 database. A load reads the whole note tree eagerly and
// keeps the database open; note contents stay in the database until
// FetchNodeInfo / FetchNodeAtt bring them into memory. Older files (format
// versions 0 to 21) are upgraded in place inside one exclusive transaction.
// Files the program did not write itself may be hostile: every connection is
// opened with the wrapper's OPEN_UNTRUSTED flag, every value read is checked
// before it is used as an offset, length or position, and every value
// written is a bound parameter.
// The code is split by concern: FormatIOSqlite.cpp (the object, options,
// transaction, the change hooks), FormatIOSqlite_Schema.cpp (tables, indexes,
// format versions and upgrades), FormatIOSqlite_Load.cpp (the load and its
// tree repairs), FormatIOSqlite_Fetch.cpp (lazy note fetch),
// FormatIOSqlite_Hooks.cpp (write-through change hooks),
// FormatIOSqlite_DocData.cpp (bookmarks, document properties, hashes).
// Thread-safety: an object and its connection belong to the thread that uses
// its document (the server serialises every access under its lock); the
// connection is opened without SQLite's own lock (OPEN_ONE_THREAD), so two
// threads must never use it at once.
#pragma once

#include "FmtInfo.h"
#include "formats/CppSQLite3.h"
#include "formats/FormatIODynamicBase.h"
#include "formats/FormatIOSqlite_FreshNote.h"
#include "formats/FormatIOSqlite_Statements.h"

#include <deque>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class DocumentIterator;
class LinkInfo;
class RecursiveTreeWalker;

// The format version this library writes (the "format_version" option).
constexpr int SQLITE_FORMAT_VERSION = 22;

class FormatIO_Sqlite : public FormatIO_DynamicBase
{
public:
    // Page cache (in pages) of the writes that touch many pages at once:
    // a whole-file save and a large branch insert.
    static constexpr long long kBulkCachePages = 10000;

    // A new object, owned by the caller (the creator registered for FORMAT_SQLITE).
    static FormatIO_Base* Create();

    FormatIO_Sqlite();
    // Rolls an open long-running transaction back and closes the database.
    ~FormatIO_Sqlite() override;

    // --- FormatIO_Base ---
    // Loads the database at path into doc; arg -1 loads the notes as they
    // are, an index >= 0 puts the file's top-level notes under that note.
    // Returns a LOAD_ code; the database stays open after a success.
    int Load(const char* path, NoteDocument& doc, int arg) override;
    // To the file of the load: stores the document data and commits the
    // long-running transaction (the hooks wrote every change already), then
    // begins the next. To another file: writes a complete new database of
    // the walker's notes and adopts it. Returns a SAVE_ code
    // (FormatIOSqlite_Save.cpp).
    int Save(const char* path, RecursiveTreeWalker& walker) override;
    // Copies the database at src (opened with password when given) to dst
    // as a plain database; this object's own database is closed first.
    bool DumpFile(const char* src, const char* dst, const char* password) override;
    // A note or attachment lacks a hash, or an attachment its code.
    bool AnyHashesToBeDone() override;
    // IDs of the notes with a link to noteId (once per link); 0 on failure.
    int GetNotesLinkingToTargetNote(const std::string& noteId, std::vector<std::string>& ids) override;
    // PRAGMA integrity_check; anything but "ok" runs REINDEX.
    void CheckFileIntegrity(CppSQLite3Exception& err) const;
    // Deletes rows of notes that no longer exist, commits, checks integrity
    // and vacuums, then begins the next transaction; false (error filled)
    // on failure.
    bool CompactDatabase(std::string& error);
    // Free pages in percent of all pages; -1 without a database, -2 when a
    // count cannot be read, 0 for an empty database.
    float CalcDbFragmentationPercent() const;
    // Writes a note and all it holds into a database without rows for it.
    bool OnNodeInsertFull(NoteNode& note);
    int GetFormat() override { return FORMAT_SQLITE; }
    // page_count * page_size of the open database; -1 when none is open or a
    // value cannot be read.
    int64_t GetFileSize() override;
    int64_t CalcDocSize() override { return GetFileSize(); }
    int GetStoredFormatVersion() const override { return m_nStoredFormatVersion; }
    int GetOwnFormatVersion() const override { return SQLITE_FORMAT_VERSION; }
    std::string GetOpenFilePath() const override { return m_db.isOpen() ? m_strPath : std::string(); }
    // After a saved copy was renamed to path: the connection is opened again
    // under that name (its journal must carry the file's real name).
    bool ReacquireDocumentFile(const char* path) override;
    // Writes the seven document options rows (one INSERT OR REPLACE each,
    // none for a row that holds its value already, and not even a look at
    // them when the last save left them with these values); failures are
    // logged and the next row is still written.
    void SaveGlobalOptions() const override;
    // Whether the options row of name holds exactly text (a text value of
    // the same bytes): writing it again would change nothing.
    bool IsOptionStored(const char* name, const std::string& text) const;
    // Writes one options row unless IsOptionStored; false when the write
    // failed (logged with logFormat).
    bool WriteOptionRow(const char* name, const std::string& text, bool asInteger, const char* logFormat) const;

    // --- lazy fetch (FormatIOSqlite_Fetch.cpp) ---
    // Loads the parts named by mask from the database into note; a failed
    // query is logged and leaves that part empty (or, for NODE_INFO,
    // unchanged). Nothing happens for an empty note ID.
    void FetchNodeInfo(NoteNode& note, unsigned mask) override;
    // Loads title, data, size, hash, code and target of the attachment at
    // index of the note's in-memory list; an index outside it is logged.
    void FetchNodeAtt(NoteNode& note, int index) override;

    // --- change hooks (FormatIOSqlite_Hooks.cpp) ---
    // Each writes the change into the open transaction at once; hooks of
    // several statements run in a savepoint and leave nothing on failure.
    // Stores the parts of the note named by mask (see UpdateNode).
    void OnNodeUpdate(NoteNode& note, unsigned mask, bool rowsAreNew, std::string* error) override;
    bool HasAttachments(NoteNode& note) override;
    bool HasNote(NoteNode& note) override;
    void OnNodeInsert(NoteNode& note, bool renumberSiblings) override;
    // All notes in one savepoint, each row inserted whole; when one fails,
    // that is undone and the notes go one by one (OnNodeInsert and
    // OnNodeUpdate), as if written so from the start.
    void OnNodesInserted(const std::vector<NoteNode*>& notes) override;
    // Its connection and state are touched by one thread at a time.
    bool CanInsertAside() const override { return true; }
    void OnNodeDeleted(NoteNode& note, bool renumberSiblings) override;
    void OnNodeTxtInsert(NoteNode& note, int offset, int length) override;
    void OnNodeTxtDelete(NoteNode& note, int offset, int length) override;
    void OnNodeUpdate_ReadOnly(NoteNode& note) override;
    void OnNodeAttAdded(NoteNode& note, int index) override;
    void OnNodeAttRemoved(NoteNode& note, int index) override;
    void OnNodeAttUpdated(NoteNode& note, int index) override;
    void OnNodePixAdded(NoteNode& note, PixInfo& picture, const std::string& encodedBytes) override;
    void OnNodePixAdded(NoteNode& note, PixInfo& picture) override;
    void OnNodePixRemoved(NoteNode& note, int index) override;
    void OnNodeTagAdded(NoteNode& note, const std::string& tag) override;
    void OnNodeTagRemoved(NoteNode& note, const std::string& tag) override;
    void OnRemoveTag(const std::string& tag) override;
    void OnNodeCustomIconSet(NoteNode& note, PixInfo& picture) override;
    void OnNodeCustomIconRemoved(NoteNode& note) override;
    // Renames the ID in every table that refers to notes (clone references
    // and anchors included); all or nothing.
    void ModifyNoteID(const std::string& oldId, const std::string& newId) override;
    // OnNodeUpdate with its result: false (the database's message in *error
    // when given) when a write failed, and then nothing of it is kept; false
    // also when the note has no row (for parts of the notes row).
    bool UpdateNode(NoteNode& note, unsigned mask, bool rowsAreNew, std::string* error);
    // Inserts one links row; false on failure (err filled, logged).
    bool InsertLink(const LinkInfo& link, const std::string& noteId, CppSQLite3Exception& err);
    // Writes the stored offset of the picture at index (one with a row ID).
    void OnNodePixMoved(NoteNode& note, int index) const;
    // A consistent copy of the open database at path (SQLite's online
    // backup); the long-running transaction is committed first and begun
    // again. False when the copy cannot be opened or written.
    bool BackupTo(const char* path) override;
    void OnExpandAll() override;
    void OnCollapseAll() override;

    // --- document-level data (FormatIOSqlite_DocData.cpp) ---
    // Options, bookmarks and document properties, in that order.
    void StoreGlobalData() override;
    // Rewrites the bookmarks table from the document's list (one savepoint);
    // nothing is written when both are empty.
    void UpdateDocBookmarks() const;
    // Whether the bookmarks table holds a row (true also when that cannot
    // be read).
    bool HasBookmarkRows() const;
    // Rewrites the document's own properties (rows whose note_id is NULL or
    // empty) from the document's list (one savepoint). The delete scans the
    // whole table (note_id has no index there), so it is left out when the
    // list is empty and no such row was stored since the last rewrite.
    void SaveGlobalCustomProperties() const;
    // Fills missing text, attachment and HTML hashes and attachment codes in
    // the database; with onlyOne it stops after the first. True when a value
    // was filled and nothing failed that ends the operation.
    bool UpdateHashes(bool onlyOne) override;
    // Adds the colours of colour and background-colour tags with counts.
    void GetUsedColors(std::unordered_map<std::string, int>& colors) override;

    // --- schema and versions (FormatIOSqlite_Schema.cpp) ---
    // Creates the thirteen tables (IF NOT EXISTS); stops at the first failure.
    void CreateTables(CppSQLite3Exception& err) const;
    // Creates the eleven indexes in one call.
    void CreateIndexes(CppSQLite3Exception& err) const;
    // Format version 0..22 of the open database, from column probes.
    int CalcFormatVersion() const;
    // Brings the open database to the current version inside one exclusive
    // transaction. False when no transaction was begun (current already, or
    // BEGIN failed: err holds that). True when it began one: the caller
    // commits when err holds no failure, else rolls back. Any failed
    // statement of any step is recorded in err and ends the upgrade.
    bool CheckFormatUpgrade(CppSQLite3Exception& err);
    // Rebuilds table under createStatement and copies its rows into the new
    // table's first k columns (k = the smaller column count), taking the
    // first k old columns by position when namesFromOld, else the columns of
    // the same name. Every index the table had is made again. False (and err
    // filled) on any failure.
    bool fixTableColumnNames(const std::string& table, const std::string& createStatement, bool namesFromOld,
                             CppSQLite3Exception& err) const;
    // Number of columns of table; -1 when the table cannot be read.
    int getTableColumnsCount(const std::string& table) const;
    // The first count column names of table, in order; false on failure.
    bool getTableColumnNames(std::vector<std::string>& names, const std::string& table, int count) const;

    // The rollback journal of the databases later loads and saves open.
    // False (the default): deleted at the end of every commit. True: kept
    // while the document is open (journal_mode=PERSIST, which zeroes and
    // syncs its header at commit instead: no unlink and no folder sync per
    // commit, the same durability) and deleted when the document is closed.
    // For a program that keeps its documents open and commits every change
    // (the server). Only a database in DELETE mode is switched: the WAL
    // mode is stored in the file's header, and no other mode touches it.
    static void SetKeepJournalWhileOpen(bool keep) { _bKeepJournal = keep; }
    // Whether this object's database runs with the kept journal now.
    bool IsJournalKept() const { return m_bJournalKept; }

    // Registers the statement trace callback every later load installs.
    static void RegisterSqlTraceHandler(int (*fn)(unsigned, void*, void*, void*), void* data);
    // SQLite's process-wide error log (call before SQLite is first used).
    static int RegisterErrLogHandler(void (*fn)(void*, int, const char*), void* data);

    // The document's connection (tests and the next steps of the format).
    CppSQLite3DB& GetDB() { return m_db; }
    int GetDetectedFormatVersion() const { return m_nFormatVersion; }

protected:
    // --- load steps (FormatIOSqlite_Load.cpp) ---
    // Opens m_db on the document file at path as every document connection
    // is opened: schema untrusted, one thread at a time, a busy timeout,
    // the password's key. err is set on failure.
    void OpenConnection(const char* path, CppSQLite3Exception& err);
    int OpenDatabase(const char* path, CppSQLite3Exception& err);
    int ProbeAndUpgrade(CppSQLite3Exception& err);
    int ReadNoteTree(NoteDocument& doc, const std::string& targetParent, int childOffset, FormatIO_Base* target,
                     CppSQLite3Exception& err);
    // Steps of ReadNoteTree (FormatIOSqlite_Load.cpp).
    struct TreeLoad;
    // Total rows of the load for the progress, and note memory reserved.
    void CountRowsForProgress(NoteDocument& doc);
    // One row of the tree query into the document (a row without an ID is
    // logged and left out).
    void LoadTreeRow(CppSQLite3Query& q, TreeLoad& load);
    void PlaceLoadedNote(NoteNode& note, const TreeLoad& load) const;
    void GiveLoadedNoteOwnID(NoteNode& note, TreeLoad& load);
    void ImportLoadedNote(NoteNode& note, const std::string& fileId, TreeLoad& load);
    // LOAD_OK, or the LOAD_ code of the tree query's failure.
    int TreeQueryResult(const CppSQLite3Exception& err);
    // Gives note, in to, the custom icon picture the document registered for
    // the note iconOf (to.OnNodeCustomIconSet); nothing when there is none.
    static void SetNoteCustomIcon(NoteDocument& doc, const std::string& iconOf, NoteNode& note,
                                  FormatIO_DynamicBase& to);
    // The row's columns into note; true when the row holds a decodable
    // custom icon picture (then in icon).
    bool ReadNoteRow(CppSQLite3Query& q, NoteNode& note, PixInfo& icon) const;
    int ReadSideTables(NoteDocument& doc);
    int ReadTagsAndProperties(NoteDocument& doc, CppSQLite3Exception& err);
    int ReadOptions(NoteDocument& doc, FormatIO_Base* target);
    void ReadBookmarks(NoteDocument& doc);
    // Moves references inside the loaded notes to fresh IDs given on load.
    void FixRemappedIDs(FormatIO_Base* target);
    // Parents naming no note and parent cycles go to the top level; every
    // list of siblings is renumbered 0..n-1. True when anything changed.
    bool RepairTree(NoteDocument& doc);
    // The positions of the loaded notes (index >= first) marked dirty, to
    // the database that will hold them.
    void WriteRepairedPositions(std::vector<NoteNode>& notes, const std::vector<bool>& dirty, size_t first);
    // Appends the IDs of doc's children of parentId in node order.
    int GetChildIDs(const std::string& parentId, std::vector<std::string>& ids) const;
    void AssertNodeValid(const std::string& noteId) const;

    // Runs sql, a shift of the siblings of the note, with the parent ID, the
    // position and the note's own ID bound; false (err filled) on failure.
    bool ShiftSiblings(const char* sql, const NoteNode& note, CppSQLite3Exception& err);
    // Writes note_pid / note_pos of the note (the one statement every tree
    // repair and move goes through); false on failure (logged).
    bool WriteNodePosition(const NoteNode& note);
    // The parts of a note kept in its notes row, and in rows of their own.
    static constexpr unsigned kNoteRowParts = NODE_INFO | NODE_TASK | NODE_POSITION | NODE_TEXT | NODE_TITLE;
    static constexpr unsigned kOwnRowParts =
        NODE_FORMATTING | NODE_ANCHORS | NODE_PICTURES | NODE_ATTACHMENTS | NODE_LINKS | NODE_TAGS | NODE_PROPERTIES;
    // Those of them in tables with an index on note_id.
    static constexpr unsigned kIndexedRowParts =
        NODE_FORMATTING | NODE_PICTURES | NODE_ATTACHMENTS | NODE_LINKS | NODE_TAGS;
    // The notes rows of notes with every column the model has (what an
    // insert and an update of NODE_ALL leave there), in one statement;
    // false, err filled, on failure.
    bool InsertNoteRows(std::span<NoteNode* const> notes, CppSQLite3Exception& err);
    // The formatting rows of notes, in order, a few statements for all.
    bool InsertFormattingRows(std::span<NoteNode* const> notes, CppSQLite3Exception& err);
    // Whether formatting, images, attachments, links or tags_notes hold a
    // row of one of the notes' IDs (true also when that cannot be read).
    bool HasRowsInIndexedTables(std::span<NoteNode* const> notes);
    // The same, looking only at the tables that hold any row (a few more
    // statements, for a branch of many notes).
    bool HasRowsInFilledTables(std::span<NoteNode* const> notes);
    // Steps of both: the IDs in pieces; one statement for at most a piece's
    // worth of IDs; whether table holds any row (true when that cannot be
    // read).
    bool HasRowsInPieces(std::span<NoteNode* const> notes, std::span<const char* const> tables);
    bool HasRowsOfIds(std::span<NoteNode* const> notes, std::span<const char* const> tables);
    bool TableHasRows(const char* table);
    // Tables known to hold no row of a note's ID yet: the delete of its old
    // rows there is left out.
    struct NewRows {
        bool indexed = false;  // formatting, images, attachments, links, tags_notes
        bool anchors = false;
        bool properties = false;
    };
    // What UpdateNode knows of the note: everything with rowsAreNew; for a
    // note whose row was just inserted (fresh), what a look-up and the check
    // of the transaction tell; otherwise nothing.
    NewRows KnownNewRows(NoteNode& note, unsigned mask, bool rowsAreNew, bool fresh);
    // The notes row and the note's rows in the other tables, without a
    // savepoint of its own; false (logged) on failure.
    bool InsertWholeNote(NoteNode& note, const NewRows& known, CppSQLite3Exception& err);
    // One chunk of OnNodesInserted (FormatIOSqlite_Insert.cpp); false
    // (logged) on failure. Without mayHaveRows the indexed tables are known
    // to hold no row of the notes' IDs.
    bool InsertChunk(std::span<NoteNode* const> notes, bool mayHaveRows);
    // After a branch insert stored every note of notes (the transaction
    // epoch read before its savepoint was released): the IDs of those
    // without a tag, for IsKnownUntagged.
    void RememberUntagged(const std::vector<NoteNode*>& notes, long long epoch);
    // Whether noteId is one of them and the connection wrote nothing since,
    // in the same transaction: no tags_notes row has that ID then.
    bool IsKnownUntagged(const std::string& noteId);
    // Steps of UpdateNode; each false with err filled on failure.
    // The rows of the note in the other tables (formatting to properties,
    // in that order); null, or the text of the statement that failed.
    const char* WriteOwnRows(NoteNode& note, unsigned mask, const NewRows& known, CppSQLite3Exception& err);
    // Every part of mask kept in the notes row, in one UPDATE; false also
    // when the text, title or info part is written and the note has no row.
    bool WriteNoteColumns(NoteNode& note, unsigned mask, CppSQLite3Exception& err);
    // The text and HTML hashes of the note's row, written only when one of
    // them differs from the stored value.
    bool WriteNoteHashes(const NoteNode& note, CppSQLite3Exception& err);
    bool WriteFormatting(NoteNode& note, bool rowsAreNew, CppSQLite3Exception& err);
    bool WriteAnchors(NoteNode& note, bool rowsAreNew, CppSQLite3Exception& err);
    // Texts made only to be bound (the stored colours), kept until their
    // statement ran so that they are bound without a copy; a deque keeps
    // each one in place while more are added.
    using BoundTexts = std::deque<std::string>;
    // Bind the info columns / the ten task columns from parameter i on
    // (i is left after them). Texts are bound without a copy: the note (and
    // made, for the info columns) must stay unchanged until the statement ran.
    static void BindInfo(CppSQLite3Statement& st, int& i, const NoteNode& note, BoundTexts& made,
                         CppSQLite3Exception& err);
    static void BindTask(CppSQLite3Statement& st, int& i, const NoteNode& note, CppSQLite3Exception& err);
    bool WriteTags(NoteNode& note, CppSQLite3Exception& err);
    bool WriteProperties(NoteNode& note, bool rowsAreNew, CppSQLite3Exception& err);
    // Inserts the attachment at index as row note_pos = index, moving the
    // rows at or after it one place on.
    bool InsertAttachment(NoteNode& note, int index, CppSQLite3Exception& err);
    // Links the note to the tag, creating the tag row when new.
    bool AddTagLink(NoteNode& note, const std::string& tag, CppSQLite3Exception& err);
    // Begins the long-running transaction ("BEGIN" with sharing, else
    // "BEGIN EXCLUSIVE"; none when another process holds the file).
    void StartTransaction(CppSQLite3Exception& err);
    // Rolls back an open transaction and closes the database (its kept
    // journal deleted first).
    void Close();
    // With SetKeepJournalWhileOpen: the open database (in DELETE mode) to
    // journal_mode=PERSIST. A failure is logged and leaves DELETE.
    void KeepJournalWhileOpen();
    // Back to DELETE, which removes the kept journal (SQLite does so only
    // when no other connection writes the file).
    void ReleaseKeptJournal();
    // COMMIT TRANSACTION; a failure that ended the transaction begins the
    // next one (later changes never run in autocommit mode).
    void CommitTransaction(CppSQLite3Exception& err);
    int SaveInPlace();
    int SaveToNewFile(const char* path, RecursiveTreeWalker& walker);
    // Steps of SaveToNewFile (FormatIOSqlite_Save.cpp). The first two return
    // a SAVE_ code (a failure logged); the tombstones leave theirs in err.
    int CreateNewFile(const char* path, CppSQLite3Exception& err);
    int WriteWalkedNotes(RecursiveTreeWalker& walker, CppSQLite3Exception& err);
    void WriteTombstones(CppSQLite3Exception& err);
    // The clone and top-of-walk rules of a save to another file: whether the
    // note at index is written, and whether as the working copy.
    bool PrepareSavedNote(RecursiveTreeWalker& walker, int index, NoteNode& copy, bool& useCopy, int& answer,
                          std::unordered_map<std::string, std::string>& replacement, int& result);
    // The file at the open path may be written (access check only: the file
    // is never opened behind SQLite's back).
    bool IsFileWritable() const;
    // Rebuilds the custom-properties table without a uniqueness constraint
    // when it has one, in one savepoint, keeping every row.
    void FixCustomPropertiesTable();
    // Steps of UpdateHashes (FormatIOSqlite_DocData.cpp): the text hashes,
    // then one step per column; each returns true when the run ends there.
    struct HashFillRun;
    enum class HashFill;
    struct HashFillStep;
    bool FillTextHashes(HashFillRun& run);
    bool FillEachKey(HashFillRun& run, const HashFillStep& step);
    // The value of one key of a step (the computes of its table).
    HashFill ComputeAttachmentHash(const std::string& key, std::string& hash);
    HashFill ComputeHtmlHash(const std::string& id, std::string& hash);
    HashFill ComputeAttachmentCode(const std::string& key, std::string& code);

    // A stored colour text ("#rrggbb") parsed into colour; an empty or
    // unparsable text leaves it as it was.
    static void ParseStoredColour(const char* text, GdkColor& colour);
    // The stored text of a colour: "#rrggbb" from the high bytes of the
    // 16-bit channels (what clients read back). Every write of a note row or
    // a formatting colour uses it.
    static std::string StoredColourText(const GdkColor& colour);
    // In memory a built-in icon is type 0 with its name in the icon info.
    static void NormalizeBuiltinIcon(NoteNode& note);

    // Statement helpers of the fetch.
    void LogFetchFailure(const char* sql, const CppSQLite3Exception& err) const;
    // Hands each row of sql (the note ID bound) to onRow, then logs a failure.
    // Defined and used in FormatIOSqlite_Fetch.cpp only.
    template <class OnRow>
    void FetchRows(const char* sql, const std::string& id, OnRow&& onRow);
    // Steps of FetchNodeInfo, one per part of the mask, run in a fixed order;
    // each reads its part of the note (FormatIOSqlite_Fetch.cpp).
    struct NodeFetch {
        unsigned mask = 0;
        bool hashesMissing = false;  // the note's stored hashes lack one
    };
    void FetchText(NoteNode& note, NodeFetch& fetch);
    void FetchFormatting(NoteNode& note, NodeFetch& fetch);
    void FetchAnchors(NoteNode& note, NodeFetch& fetch);
    void FetchAttachments(NoteNode& note, NodeFetch& fetch);
    void FetchPictures(NoteNode& note, NodeFetch& fetch);
    void FetchLinks(NoteNode& note, NodeFetch& fetch);
    void FetchInfo(NoteNode& note, NodeFetch& fetch);
    void FetchTags(NoteNode& note, NodeFetch& fetch);
    void FetchProperties(NoteNode& note, NodeFetch& fetch);
    // The last step: formatting fixed and missing hashes computed.
    void FinishFetchedNote(NoteNode& note, const NodeFetch& fetch);

    // What is known of the document's own property rows: none stored, as of
    // the connection's PRAGMA data_version then (a commit of any other
    // connection changes it). Every change of this connection that may store
    // such a row, or undo their deletion, forgets it.
    bool KnownNoDocPropRows() const;
    void SetNoDocPropRows() const;
    void ForgetDocPropRows() const { m_docPropsNone = ConnectionStamp(); }
    // Both, and what the options rows are known to hold (m_optionsStored):
    // for a rollback, a rebuild of tables and the end of the connection.
    void ForgetStoredRows() const
    {
        ForgetDocPropRows();
        m_optionsStored = OptionsKnown();
    }
    // The connection's PRAGMA data_version; -1 when it cannot be read.
    int64_t ReadDataVersion() const;
    // The connection and its PRAGMA data_version when something was read or
    // written that stays true while no other connection commits: the rows
    // a save knows it need not touch, the page size.
    struct ConnectionStamp {
        const sqlite3* handle = nullptr;  // null: nothing known
        int64_t dataVersion = -1;
    };
    ConnectionStamp CurrentStamp() const { return ConnectionStamp{m_db.getHandle(), ReadDataVersion()}; }
    // The stamp is of this connection and nothing was committed since by
    // another one.
    bool IsCurrent(const ConnectionStamp& stamp) const;

    int m_nFormatVersion = -1;        // detected; -1 until detected
    int m_nStoredFormatVersion = -1;  // the "format_version" option read at load
    mutable CppSQLite3DB m_db;
    // Statements of m_db kept prepared (declared after it: they go first).
    mutable SqliteStatementCache m_statements{m_db};
    SqliteFreshNote m_freshNote{m_db, m_statements};
    bool m_bTransactionOpen = false;
    std::string m_strPath;
    std::string m_strPassword;  // keys the encrypted variant; empty here
    bool m_bNotesHasIsTask = false;
    std::unordered_map<std::string, std::string> m_mapNewToOld;
    std::unordered_map<std::string, std::string> m_mapOldToNew;
    std::unordered_map<std::string, std::string> m_mapNewToCloneOf;
    int m_nFirstLoadedNote = -1;
    mutable ConnectionStamp m_docPropsNone;
    // The seven options texts as the last save wrote or found them all, for
    // the connection and its PRAGMA data_version then: a save with the same
    // texts and no other connection's commit since leaves the rows alone
    // without reading them.
    struct OptionsKnown {
        ConnectionStamp stamp;
        std::string texts;
    };
    mutable OptionsKnown m_optionsStored;
    // The page size GetFileSize read last, for the connection and its PRAGMA
    // data_version then.
    struct PageSizeKnown {
        ConnectionStamp stamp;
        long long pageSize = -1;
    };
    PageSizeKnown m_pageSize;

    bool m_bJournalKept = false;  // PERSIST set by KeepJournalWhileOpen

    // Notes of the last branch insert stored without a tag, for the
    // connection, transaction epoch and total change count right after it:
    // the read of their tags back (every merged note's) is left out.
    struct UntaggedKnown {
        const sqlite3* handle = nullptr;  // null: nothing known
        long long epoch = -1;
        int64_t changes = -1;
        std::unordered_set<std::string> ids;
    };
    UntaggedKnown m_untagged;

    static bool _bKeepJournal;
    static int (*_pfnTrace)(unsigned, void*, void*, void*);
    static void* _pTraceData;
};
