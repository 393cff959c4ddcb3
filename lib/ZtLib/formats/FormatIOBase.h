// The format object interface: every document file format derives from
// FormatIO_Base, loads a file into a NoteDocument and saves the notes a
// RecursiveTreeWalker selects. This header also fixes the format ids, the
// load and save result codes and the note part masks, and gives the small
// hooks through which the model reaches later formats (password hand-over,
// stored options, generator info, the note HTML rendering) without depending
// on them; each hook does nothing here and the formats override it.
// Thread-safety: a format object is used by one thread at a time together
// with its document; the statics are set before loads that the server
// serialises.
#pragma once

#include <cstdint>
#include <string>

class NoteDocument;
class NoteNode;
class RecursiveTreeWalker;
typedef struct _GdkPixbuf GdkPixbuf;

// Format ids (persistent: stored in settings and chosen by file extension).
enum : int {
    FORMAT_HTML_OLD = 1,
    FORMAT_HTML = 2,
    FORMAT_HTML_ENC = 3,
    FORMAT_HTML_GENERIC = 7,
    FORMAT_SQLITE = 15,
    FORMAT_SQLITE_ENC = 16,
    FORMAT_HTML_ZLIB = 23,
};

// Results of every Load.
enum : int {
    LOAD_NOT_SUPPORTED = -1,
    LOAD_OK = 0,
    LOAD_ABORTED = 1,
    LOAD_FILE_NOT_FOUND = 2,
    LOAD_BAD_PASSWORD = 3,
    LOAD_UNSUPPORTED_FORMAT = 4,
    LOAD_PARSE_ERROR = 5,
    LOAD_NO_PERMISSION = 6,
    LOAD_LOCKED = 7,
    LOAD_FAILED = 8,
    LOAD_UPGRADE_FAILED = 10,
};

// Results of every Save.
enum : int {
    SAVE_OK = 0,
    SAVE_ABORTED = 1,
    SAVE_UNSUPPORTED_FORMAT = 2,
    SAVE_FILE_OP_FAILED = 3,
    SAVE_OPEN_FAILED = 4,
    SAVE_TRANSACTION_FAILED = 5,
    SAVE_CSS_MISSING = 6,
    SAVE_FAILED = 7,
    SAVE_WRITE_ERROR = 10,
    SAVE_NOT_WRITABLE = 11,
    SAVE_NO_MEMORY = 12,
};

// Part masks naming parts of a note for FetchNodeInfo and OnNodeUpdate
// (only the low 16 bits are used).
enum : unsigned {
    NODE_TEXT = 0x1,
    NODE_TITLE = 0x2,
    NODE_ATTACHMENTS = 0x4,
    NODE_PICTURES = 0x8,
    NODE_LINKS = 0x10,
    NODE_TAGS = 0x20,
    NODE_INFO = 0x40,
    NODE_FORMATTING = 0x80,
    NODE_POSITION = 0x100,
    NODE_TASK = 0x200,
    NODE_PROPERTIES = 0x400,
    NODE_ATTACHMENTS_INFO = 0x800,
    NODE_PICTURES_INFO = 0x1000,
    NODE_ANCHORS = 0x2000,
    NODE_ALL = 0xFFFF,
};

// The text the server's document loader prints for a load result:
// "File not found!" ...; "Unknown error!" for codes without a text.
const char* LoadResultText(int result);

// Renders one note as the native HTML writer does (the input of the note's
// HTML hash). The HTML format installs it (InstallNoteHtmlRenderer, called
// by each program at start-up); null until then, and a note's HTML hash is
// then left empty.
using NoteHtmlRenderer = std::string (*)(const NoteNode& note, bool noHeader);
void SetNoteHtmlRenderer(NoteHtmlRenderer renderer);
NoteHtmlRenderer GetNoteHtmlRenderer();

class FormatIO_Base
{
public:
    FormatIO_Base() = default;
    FormatIO_Base(const FormatIO_Base&) = delete;
    FormatIO_Base& operator=(const FormatIO_Base&) = delete;
    virtual ~FormatIO_Base() = default;

    // Reads path into doc (stores &doc in m_pDoc); returns a LOAD_ code.
    virtual int Load(const char* path, NoteDocument& doc, int arg) = 0;
    // Writes the walker's notes to path; returns a SAVE_ code.
    virtual int Save(const char* path, RecursiveTreeWalker& walker) = 0;
    // The format id.
    virtual int GetFormat() = 0;
    // Size of the file at the document's path; -1 without a document, with
    // an empty path or when the size cannot be read.
    virtual int64_t GetFileSize();
    // Estimate of the saved size: -1 without a document, 2000 without notes.
    virtual int64_t CalcDocSize();
    virtual bool IsLoadedByAnotherProcess() { return false; }
    // True only for incremental formats (FormatIO_DynamicBase).
    virtual bool IsDynamic() { return false; }
    virtual bool IsEncrypted() { return false; }
    virtual bool AnyHashesToBeDone() { return false; }
    // Does nothing; returns false.
    virtual bool UpdateHashes(bool /*onlyOne*/) { return false; }
    // Does nothing; returns false.
    virtual bool DumpFile(const char* /*src*/, const char* /*dst*/, const char* /*password*/) { return false; }

    // --- hooks for the document's load and save (defaults do nothing) ---
    // Hands over the document password (never null; empty means none).
    // The encrypted formats override it.
    virtual void SetPassword(const char* /*password*/) {}
    // Lets the format adjust itself to the id it is used for before a load
    // (the HTML format reads plain pages for FORMAT_HTML_GENERIC and the old
    // layout for FORMAT_HTML_OLD).
    virtual void PrepareLoad(int /*formatId*/) {}
    // The same before a save; doc is the document being saved.
    virtual void PrepareSave(int /*formatId*/, const NoteDocument& /*doc*/) {}
    // Stores the document-level options at once (the SQLite format); the
    // default does nothing.
    virtual void SaveGlobalOptions() const {}
    // Format version stored in the loaded file (the SQLite "format_version"
    // option); -1 when there is none or the format keeps none.
    virtual int GetStoredFormatVersion() const { return -1; }
    // Generator application and the version to compare, read from the file
    // (the HTML reader: the generator tag's application, and the
    // format_version tag when it is non-empty, else the generator's
    // version); false when the format keeps none (both left untouched).
    virtual bool GetGeneratorInfo(std::string& /*app*/, std::string& /*version*/) const { return false; }
    // The generator application and version this library writes into the
    // format's files, the reference for GetGeneratorInfo; false when the
    // format writes none (both left untouched).
    virtual bool GetOwnGeneratorInfo(std::string& /*app*/, std::string& /*version*/) const { return false; }
    // The format version this library writes, the reference for
    // GetStoredFormatVersion; -1 when the format keeps none.
    virtual int GetOwnFormatVersion() const { return -1; }
    // Path of the file the object keeps open (the SQLite database); empty
    // when it keeps none.
    virtual std::string GetOpenFilePath() const { return std::string(); }
    // Unlocks and closes the document file the object keeps open, so that a
    // saved ".part" file can take its name; does nothing by default.
    virtual void ReleaseDocumentFile() {}
    // Reopens path for reading with a shared lock after such a rename;
    // returns false when it cannot (the default keeps nothing: true).
    virtual bool ReacquireDocumentFile(const char* /*path*/) { return true; }

    // Encodes a decoded picture once as PNG and once as JPEG and reports the
    // byte counts; -1 for an encoding that fails (or a null picture).
    static void GetPictureMemorySizes(GdkPixbuf* pixbuf, int& pngSize, int& jpegSize);

    // Idle hook for long loops; does nothing in these programs.
    static void RunLoop(int /*arg*/) {}

    // Set by NoteDocument::Load from its sharing argument before each load.
    static bool _bEnableSharing;

    NoteDocument* m_pDoc = nullptr;  // the document being loaded or saved
    bool m_bProgress = true;         // report progress through ProgressInfo
};
