// One open note document: a flat vector of notes in record order with the
// tree indexes of DocTreeCache over it, the document's own properties (title,
// author, unique ID, custom properties, bookmarks, read-only flag), the
// bookkeeping for synchronisation (deleted note and attachment IDs), the file
// it belongs to (path, password, format object) and the user-interface
// callbacks it asks. Every format reads into and writes from this object.
// Thread-safety: none; a document is used by one thread at a time (the server
// serialises every access under its server-wide lock).
#pragma once

#include "BookmarkList.h"
#include "BrowseHistoryList.h"
#include "DocActionManager.h"
#include "DocTreeCache.h"
#include "NoteNode.h"
#include "PixInfo.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class FormatIO_Base;
class GuiControllerBase;

// Size limit of every document's undo list.
extern int g_nUndoListSize;
// The process-wide default callbacks (GuiControllerBase::GetDefault()).
extern GuiControllerBase& g_gui_base;

// m_nExportFlags bits.
enum : unsigned {
    DOC_EXPORT_HEADINGS = 0x02,
    DOC_EXPORT_FRAMES = 0x04,
    DOC_EXPORT_NUMBERING = 0x08,
    DOC_SAVE_BOOKMARKS = 0x10,
    DOC_EXPORT_LINKS = 0x20,
};

// m_nHtmlFlags bits, read by the HTML writer.
enum : unsigned {
    DOC_HTML_NO_HEADER = 0x01,
    DOC_HTML_NO_ATTACHMENTS = 0x02,
    DOC_HTML_LINK_WARNING = 0x04,
    DOC_HTML_EXTERNAL_FILES = 0x08,
};

// ===== loading and saving: free helpers (h-loadsave) =====
class RecursiveTreeWalker;
// 1 when version a is greater than b, -1 when smaller, 0 when equal,
// comparing the leading numbers of the "."-separated parts (missing or
// non-numeric parts count as 0). Null counts as empty.
int cmpver(const char* a, const char* b);
// Reads "%3d.%3d.%3d"; true only when all three numbers were read.
bool parse_version_string(const char* text, int& major, int& minor, int& micro);
// What OnListFilesEnum collects: paths longer than both prefix and suffix
// that begin with prefix and end with suffix (byte-exact).
struct BackupFileList {
    std::string strPrefix;
    std::string strSuffix;
    std::vector<std::string> lstFiles;
};
// Directory-walk callback; user points to a BackupFileList. Always true.
bool OnListFilesEnum(const char* path, void* user);
// ===== end loading and saving: free helpers (h-loadsave) =====

class NoteDocument : public DocTreeCache
{
public:
    // An empty document with a new numeric id and a new unique ID, pointing
    // at the default callbacks.
    NoteDocument();
    // Takes the source's members as operator= does (no own id or UID).
    NoteDocument(const NoteDocument& other);
    // Copies every member but the format object (the copy gets none: only
    // one document may own and delete it) and the undo list (emptied).
    NoteDocument& operator=(const NoteDocument& other);
    // Close(false).
    ~NoteDocument() override;

    // --- lifecycle ---
    // Empties the content in memory and gives the document a new UID; keeps
    // path, password, format object, controller, modified flag and options.
    void Clear();
    // Deletes the format object, clears the content (with clear) or only
    // destroys the notes, empties path and password and the modified state.
    void Close(bool clear);
    // Blanks every character of pw, then empties it.
    static void ResetPassword(std::string& pw);

    // --- small queries ---
    bool IsOpen() const { return !m_strPath.empty(); }
    bool IsEmpty() const { return m_nNodeCount == 0; }
    bool IsValidIndex(int i) const { return i >= 0 && i < m_nNodeCount; }
    // Id of the attached format object; 0 without one.
    int GetFormat() const;
    // The attached format is FORMAT_HTML_ENC or FORMAT_SQLITE_ENC; false
    // without one.
    bool IsEncrypted() const;
    // Links of all notes (allocates missing data records).
    int GetTotalLinkCount();
    // true marks modified and counts a change; false clears both.
    void SetModified(bool modified);
    // Room for n notes in the vector and n entries in each tree map.
    void ReserveNotesMemory(int n);
    // Sizes of titles, texts, pictures and attachments (allocates missing
    // data records).
    void CalculateMemUsage(unsigned& total, unsigned& pictureBytes, unsigned& attachmentBytes, unsigned& pictureCount,
                           unsigned& attachmentCount);

    // --- note contents ---
    // Brings every note completely into memory (a dynamic format fetches all
    // parts) and repairs its formatting; clones resolve to their originals.
    void FillInMemory();
    // The note at idx (its original with resolveClone), its parts in mask
    // fetched from a dynamic format and its formatting repaired. idx must be
    // a valid index. Does not change m_nCurNote.
    NoteNode& OnNoteSelected(int idx, unsigned mask, bool resolveClone);
    // Frees the content of a note of a dynamic document that is no longer
    // shown; keeps the current note (and with resolveClone the current
    // note's clones). An invalid idx does nothing.
    void OnNoteDeselected(int idx, bool resolveClone);
    // Adds a picture at offset of note (decoded, scaled and re-encoded as PNG
    // when width > 0 and the bytes decode). A dynamic format stores the bytes
    // and the note keeps the picture without them. Returns true.
    bool AddNotePicture(NoteNode& note, int offset, const std::string& name, const std::string& data, bool isPng,
                        int width, int height) const;

    // --- tree indexes ---
    // Sets the note count to the vector's size and rebuilds the ID and
    // (parent, position) maps; child counts and caches are left to the
    // caller. A repeated ID is logged; the later note wins.
    void RebuildMap();
    // Recomputes the recursive-index caches from node index start on (from 0:
    // a complete rebuild). The last three arguments have no effect.
    void UpdateNodeRec2IdxMap(int start, int = 0, int = 0, bool = false);
    // true suspends the cache upkeep; false resumes it and rebuilds at once.
    void BlockMapRecalc(bool block);

    std::vector<NoteNode>& GetNodeList() { return m_lstNodes; }
    const std::vector<NoteNode>& GetNodeList() const { return m_lstNodes; }
    int GetNodeCount() const { return m_nNodeCount; }
    // The note at a node index; the index must be below the vector's size.
    NoteNode& GetNodeByIdx(uint64_t idx) { return m_lstNodes[static_cast<size_t>(idx)]; }
    const NoteNode& GetNodeByIdx(uint64_t idx) const { return m_lstNodes[static_cast<size_t>(idx)]; }

    // --- note creation, insertion and registration ---
    // Positions given to these calls are clamped to the parent's child count
    // (negative: after the last child), so siblings stay numbered 0..n-1.
    // A note whose ID is empty or already taken gets a fresh ID (logged), and
    // a non-empty parent ID that names no note puts the note at the top level
    // (logged), so a caller cannot break the tree through them.

    // A new default note appended at the end of the vector; the count grows
    // by one, no map is touched (for loaders that call RebuildMap later).
    NoteNode& NodeCreate();
    // Counts the note as a child of its parent ID and appends a copy; the ID
    // map is left to a later RebuildMap.
    void PushNode(const NoteNode& note);
    // The same, moving the note into the vector (the caller's object is left
    // empty).
    void PushNodeMove(NoteNode& note);
    // Appends a new empty note with a fresh ID and the current time as child
    // of parentId at sibling (negative: after the last child). registerNote
    // enters it into the ID map and the recursive caches, notify tells a
    // dynamic format.
    void NodeInsert(const std::string& parentId, int sibling, bool registerNote, bool notify);
    // Appends a copy of a note prepared by the caller (ID, parent ID and
    // position set) and registers it; the caller's object receives any ID
    // or position the registration changed.
    void NodeInsert(NoteNode& note, bool registerNote, bool notify);
    // Enters note, which must be the last element of the vector (or a copy
    // of it), into the indexes; changes of ID or position are applied to
    // both. Does nothing (logged) on an empty document.
    void NodeRegister(NoteNode& note, bool registerNote, bool notify);
    // Gives the childless note at index the ID newId, keeping the maps
    // consistent. Refused (logged, nothing changed) for an invalid index,
    // an empty newId or one that another note already holds.
    void NodeInitID(int index, const std::string& newId);

    // --- subtrees and merge ---
    // ids receives (after emptying it with clear) the branch at index in
    // recursive order: the note, then each child's branch. Nothing is added
    // for an invalid index. Bounded by the note count, so a damaged tree
    // cannot make it loop.
    void GetSubtreeIDs(int index, std::vector<std::string>& ids, bool clear) const;
    // Appends copies of the branch at index in recursive order (see the
    // definition for how the root and its children are re-parented);
    // nothing for an invalid index. rootIdx -1 means index is the root.
    void GetSubtree(int index, std::vector<NoteNode>& notes, bool clear, bool withoutRoot, int rootIdx = -1);
    // Replaces target's notes by a copy of the branch at index.
    void GetSubtree(int index, NoteDocument& target, bool withoutRoot);
    // The note vector becomes a copy of notes (the first note top-level at
    // position 0), then the ID, position and child-count maps are rebuilt.
    // The recursive caches are left as they are (the caller has emptied them).
    void AssignSubtree(const std::vector<NoteNode>& notes);
    // Clears this document and fills it with a copy of src's branch at index
    // (nothing for index < 0): the root becomes top-level at position 0.
    // keepIDs keeps the source IDs, else every note gets a fresh ID;
    // keepClones keeps clones as clones (their clone-of IDs follow renamed
    // originals), else they become standalone copies of their originals.
    // src must be another document (refused, logged, otherwise).
    void AssignSubtree(NoteDocument& src, int index, bool keepIDs, bool keepClones);
    // Inserts all notes of src under parentId ("" = top level) from position
    // sibling on (clamped; negative: after the last child); deeper notes keep
    // their source parent and position. keepIDs skips a note whose ID exists
    // here (its children land under the existing note); otherwise such a
    // note gets a fresh ID and its children and clones follow it. Returns
    // false (logged, nothing changed) when parentId is not empty and names
    // no note here or src is this document; true otherwise. A large merge
    // into a dynamic format that can (CanInsertAside) stores its notes on a
    // helper thread while it goes on; it returns once all are stored, and
    // rethrows what the format threw there.
    bool Merge(NoteDocument& src, const std::string& parentId, int sibling, bool keepIDs);
    // The same for a source that is not used again: its notes are moved
    // here instead of copied, so a note's text is never held twice. On true
    // src is left empty (as after Clear()); on false it is unchanged.
    bool Merge(NoteDocument&& src, const std::string& parentId, int sibling, bool keepIDs);

    // --- note move and delete ---
    // Moves the note with its branch under newParentId ("" = top level) at
    // newSibling (clamped to the valid range; negative: after the last
    // child). false, with nothing changed, when the ID is not here, the
    // parent is not empty and not here, the parent is the note itself or
    // inside its branch, or the note already stands at that place.
    bool NodeMove(const std::string& id, const std::string& newParentId, int newSibling);
    // One step up / down among the siblings, left (after the parent) or
    // right (last child of the previous sibling); false when the step is not
    // possible or the index is invalid.
    bool MoveNodeUp(int index);
    bool MoveNodeDown(int index);
    bool MoveNodeLeft(int index);
    bool MoveNodeRight(int index);
    // Deletes the note and its branch, records their IDs as deleted and
    // closes the gap among the siblings; false (no message) when the ID is
    // not here. An original in the branch with clones outside it hands its
    // content to the first of them in tree order, which becomes the
    // original of the others (the clone maps follow). Node indexes after the
    // deleted notes shrink; m_nCurNote and m_nLastNote follow their note
    // (-1 when it was deleted).
    bool NodeDelete(const std::string& id);
    // Depth of the note (0 top level); -1 for an invalid index. A missing
    // parent ends the count; bounded by the note count.
    int CalcNodeLevel(int index) const;

    // --- held indexes (m_nCurNote, m_nLastNote) ---
    // ID of the note at idx; an empty string for an invalid idx.
    const std::string& GetNoteIDAt(int idx) const;
    // After notes were removed or moved in the vector: looks the held notes
    // up again by the IDs they had before (-1 when gone or the ID is empty).
    // Requires the ID index to be rebuilt first (RebuildMap).
    void RelookupHeldIndexes(const std::string& curNoteId, const std::string& lastNoteId);

    // --- IDs and format ids ---
    // out = a new 22-character ID (also used for attachment codes).
    static void GenerateUniqueNodeID(std::string& out);
    // Format id from the path's extension (text from the last "."); -1 when
    // there is no dot or the extension is unknown.
    static int GetFormatFromFileName(const char* path);

    // ===== clones (h-treea) =====
    // m_mapClones maps an original's ID to the ordered set of its clones' IDs;
    // an entry may hold an empty set.
    // Adds cloneId to originalId's set (creating the entry).
    void RegisterCloneRelation(const std::string& originalId, const std::string& cloneId);
    // true when cloneId was in originalId's set and has been removed; the
    // entry stays, possibly empty.
    bool UnregisterCloneRelation(const std::string& originalId, const std::string& cloneId);
    // Removes originalId's entry with its set; nothing when absent.
    void UnregisterAllCloneRelation(const std::string& originalId);
    // originalId's set, or a shared empty set (no entry is created).
    const std::set<std::string>& GetCloneRelations(const std::string& originalId) const;
    // Replaces every clone ID of originalId's set that is a key of remap by
    // its mapped ID; true when at least one was replaced.
    bool RemapCloneRelation(const std::string& originalId, const std::unordered_map<std::string, std::string>& remap);
    // Adds the relation of every clone whose original exists to m_mapClones
    // (not emptied first); a clone of a missing note is logged at error level.
    void RefreshCloneMaps();
    // The note to read content from: the note at index, or its original when
    // it is a clone whose original exists (a missing original is logged at
    // warning level). originalIndex, when given, receives the returned
    // note's index. Null (logged) for an invalid index.
    NoteNode* GetOriginalByIdx(int index, int* originalIndex);
    const NoteNode* GetOriginalByIdx(int index, int* originalIndex) const;
    // ===== end clones (h-treea) =====

    // ===== note ID change, links to a note, colours, paths, hoisting (h-treea) =====
    // Gives the note oldId the ID newId everywhere it is referenced: children,
    // tree maps, history, bookmarks, hoist stack, note lists, custom icons,
    // last note, clone-of IDs of its clones, clone relations, task reminders;
    // a dynamic format is told. Does not mark the document modified. false
    // (nothing changed) for an empty or equal ID, an unknown oldId or a newId
    // that another note already has (logged).
    bool ModifyNoteID(const std::string& oldId, const std::string& newId);
    // ids = the IDs of the notes whose note-level link or text links point at
    // targetId, in recursive order (a dynamic format answers itself). false
    // only when the format's answer is a failure.
    bool GetNotesLinkingToTargetNote(const std::string& targetId, std::vector<std::string>& ids);
    // Adds one count per text-colour and background-colour start tag under
    // the colour's text "#rrrrggggbbbb"; colors is not emptied first.
    void GetUsedColors(std::unordered_map<std::string, int>& colors);
    // path = the outline number of the note ("2.1.3."), walking up until the
    // note at stopIdx (-1: the top). Empty for an invalid index or a parent
    // cycle (logged).
    void CalcNodePath(int index, std::string& path, int stopIdx) const;
    // The innermost hoisted note's ID; a shared empty string when nothing is
    // hoisted.
    const std::string& GetHoistRoot() const;
    int GetHoistDepth() const { return static_cast<int>(m_lstHoistStack.size()); }
    // ===== end note ID change ... hoisting (h-treea) =====

    // ===== tags and keywords (h-treea) =====
    // Adds (add) or removes the note's tags to / from counts; a removed tag
    // whose count reaches 0 is erased (with notify a dynamic format is told
    // by OnRemoveTag). A dynamic format first fetches the note's tags.
    void UpdateNodeKeywordsMap(NoteNode& note, std::unordered_map<std::string, int>& counts, bool add,
                               bool notify) const;
    // Recomputes m_mapHoistedTags: m_mapTags when nothing is hoisted, else
    // the tags of the hoisted branch (empty when the hoisted note is gone).
    void RebuildHoistedKeywords();
    // Replaces oldTag by newTag in the listed notes (originals for clones),
    // keeping m_mapTags and a dynamic format in step; marks the document
    // modified. Nothing for a null or equal tag; unknown IDs are skipped.
    void RenameTag(const char* oldTag, const char* newTag, const std::vector<std::string>& noteIds);
    // ===== end tags and keywords (h-treea) =====

    // ===== loading and saving (h-loadsave) =====
    // Reads path through a format object from the factory (format 0: from
    // the file name; password used only by encrypted formats; enableSharing
    // goes to FormatIO_Base::_bEnableSharing; formatArg to the format's
    // Load). import false replaces the content (closed first; path and
    // format object kept, the object even after a failure); import true adds
    // the file's notes and drops the format object. Returns
    // LOAD_FILE_NOT_FOUND for a missing file, LOAD_NO_PERMISSION for an
    // unreadable one, LOAD_UNSUPPORTED_FORMAT without a format, else the
    // format's result; on failure the password and path are emptied.
    int Load(const char* path, const char* password, int format, bool enableSharing, bool import, int formatArg);
    // Writes the walker's notes to path through a new format object (format
    // 0: from the file name). An existing target is replaced through
    // "<path>.part" (written, synced, renamed over it, folder synced), so it
    // always holds either its old or its new bytes. backupCount > 0 keeps
    // that many backups in backupDir (null/empty: the target's folder).
    // adopt makes the file the document's own; keepUID keeps the UID on a
    // save under a new name. Returns SAVE_UNSUPPORTED_FORMAT, SAVE_ABORTED
    // when the password is refused, SAVE_FAILED when a password is needed
    // without a controller (or a whole-document walk misses notes),
    // SAVE_WRITE_ERROR for too little free space or a failed sync,
    // SAVE_FILE_OP_FAILED when the rename fails, else the format's result.
    // On failure the old file is untouched, no ".part" file is left, and
    // the password, UID and deleted-ID sets are as before (except the UID a
    // save-as through the attached database has already stored in it).
    int Save(const char* path, RecursiveTreeWalker& walker, bool adopt, int backupCount, const char* backupDir,
             const char* password, int format, int cloneSaveMode, bool keepUID);
    // Copies the file at path to a backup named after the file's title, the
    // first five (sanitised) UID characters and the local time, then deletes
    // the oldest backups of the same document beyond backupCount. With
    // isPartFile the old file stays in place (the ".part" file replaces it
    // later); otherwise a dynamic format copies its open database. Failures
    // are logged; the save goes on.
    void HandleBackupsOnSave(bool isPartFile, int backupCount, const char* path, const char* backupDir) const;
    // Writes a read-only copy of the document file to path (deleted first);
    // false (logged) without a path or when the copy fails.
    bool BackupTo(const char* path) const;
    // The folder a save to path writes into, ending with "/": the path's
    // parent, or "./" for a bare file name (never the root).
    static std::string GetSaveFolder(const char* path);
    // The backup name "<folder><title>_<uid5>_<stamp>.bak<ext>" for the file
    // at path; uid5 is the start of uid with every byte outside A-Z, a-z,
    // 0-9 made "_". Empty when the result would not lie in folder.
    static std::string MakeBackupPath(const std::string& folder, const char* path, const std::string& uid,
                                      const std::string& stamp);
    // ===== end loading and saving (h-loadsave) =====
    // ===== document hashes (h-html3) =====
    // Fold of the bookmarks' title and note ID hashes; 0 without bookmarks.
    uint64_t CalcBookmarkListHash();
    // Fold of the custom properties' name and value hashes; 0 without any.
    uint64_t CalcCustomPropsHash() const;
    // Fills the missing text and HTML hashes of notes with text (clones
    // skipped); with onlyOne it stops after the first such note. True when
    // at least one note got a hash.
    bool UpdateHashes(bool onlyOne);
    // ===== end document hashes (h-html3) =====

    // --- hooks that do nothing in this system ---
    void Dump() const {}
    void AssertValid() const {}
    void StartFileChangeMonitor() {}
    void StopFileChangeMonitor() {}
    static void RegisterFileModifiedListener(void* listener);

    // --- members (read and written by the formats and the server) ---
    PictureList m_lstCustomIcons;  // custom icons; nOffset holds the icon number
    BrowseHistoryList m_lstHistory;
    BookmarkList m_lstBookmarks;
    DocActionManager m_lstUndo{g_nUndoListSize};
    std::vector<NoteNode> m_lstNodes;  // record order; index = node index
    std::vector<std::string> m_lstHoistStack;
    std::vector<CustomProperty> m_lstCustomProps;
    std::vector<std::string> m_lstNoteIDs;
    std::unordered_map<std::string, int> m_mapNoteIcon;  // note ID -> custom icon number
    std::unordered_map<std::string, int> m_mapNoteValues;
    std::unordered_map<std::string, int> m_mapCustomPropUse;  // property name -> use count
    std::unordered_map<std::string, int> m_mapTags;           // tag -> note count
    std::unordered_map<std::string, int> m_mapHoistedTags;
    std::unordered_map<std::string, std::string> m_mapAnchors;  // anchor name -> note ID
    std::unordered_map<std::string, int> m_mapDeletedNotes;     // used as a set
    std::unordered_map<std::string, int> m_mapDeletedAtts;      // used as a set
    std::unordered_map<std::string, std::string> m_mapSaveIDs;
    std::unordered_map<std::string, std::set<std::string>> m_mapClones;  // original -> clones
    std::string m_strTitle;
    std::string m_strAuthor;
    std::string m_strUID;
    std::string m_strCSSFile;
    std::string m_strExportLinkBase;
    std::string m_strLastNoteID;
    std::string m_strPath;
    std::string m_strPassword;
    std::unique_ptr<FormatIO_Base> m_pFormat;  // null when none
    GuiControllerBase* m_pGui = nullptr;       // not owned
    int64_t m_nPropModified = 0;
    int64_t m_nSaveTime = 0;
    int64_t m_nLoadTime = 0;
    int m_nNodeCount = 0;
    int64_t m_nDocID = 0;  // unique within the process
    int m_nLastNote = -1;
    int m_nCurNote = -1;  // selected note, -1 none; stored as the start note
    int m_nEmbedCSS = -1;
    int m_nTabSize = 4;
    int m_nChangeCount = 0;
    int m_nCloneSaveMode = 0;
    int m_nTOCDepth = 0;
    int m_nNextIconNumber = 1;
    unsigned m_nExportFlags = DOC_SAVE_BOOKMARKS;
    unsigned m_nHtmlFlags = DOC_HTML_LINK_WARNING;
    bool m_bModified = false;
    bool m_bReportProgress = true;
    bool m_bExportLinkOption2 = false;
    bool m_bKeepClones = false;
    bool m_bNewerVersion = false;
    bool m_bVersionAccepted = false;
    bool m_bNoVersionWarning = false;
    bool m_bReadOnly = false;
    bool m_bBlockMapRecalc = false;

private:
    // Index of the note to read content from for the note at idx: its
    // original when it is a clone whose original exists, else idx (a
    // missing original is logged at warning level).
    int ResolveCloneForContent(int idx) const;
};

// ===== free helpers of clones, paths and tags (h-treea) =====
// The titles from the top down to the note at index (from its parent with
// fromParent), joined by " > ", stopping below the note whose ID is stopId
// (null or empty: none); line feeds become spaces. Empty for an invalid index.
std::string calc_node_hierarchy_title(NoteDocument& doc, int index, bool fromParent, const char* stopId);
// Gives a non-empty ";"-separated tag list a ";" at the start and the end.
void tag_list_quote(std::string& list);
// ===== end free helpers (h-treea) =====
