// The native HTML document format (.ztd, the older .hzt) and the import of
// any HTML page as one note: FormatIO_HTML is an HTMLParser whose callbacks
// turn the token stream into notes of the target NoteDocument (the note tree
// from nested definition lists, note and document properties from comments,
// note text with its formatting, links, anchors, pictures and attachments).
// The server reads every note a client sends through LoadFromString, so the
// reader treats its input as hostile: it never reads local files because of
// document content (unless a program that imports a user's own file switches
// that on), trusts no count or size from the text, and never fails on
// malformed markup. The writer's half is declared at the end of the class.
// Thread-safety: one object serves one load at a time on one thread; the
// shared tag-name table is filled once (safely, also when several threads
// construct objects at once) and only read afterwards.
#pragma once

#include "File64.h"
#include "FmtInfo.h"
#include "HtmlParser.h"
#include "formats/FormatIOBase.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class NoteHtmlBlock;
class NoteNode;
class RichText;

// m_nFlags bits.
enum : unsigned {
    HTML_FLAG_OLD_FORMAT = 0x01,  // the older variant (format id 1)
    HTML_FLAG_EXPORT = 0x02,      // writer only
    HTML_FLAG_PLAIN = 0x04,       // import of any page as one note (format id 7)
    HTML_FLAG_BR_SEEN = 0x10,
    HTML_FLAG_P_SEEN = 0x20,
    HTML_FLAG_LONG_IDS = 0x40,  // a note ID longer than 10 characters was read
};

// m_nOptions bits (the writer's; the reader uses only HTML_OPT_PARA_BREAK).
enum : unsigned {
    HTML_OPT_TREE_ONLY = 0x01,
    HTML_OPT_CLONE_CONTENTS = 0x02,
    HTML_OPT_EXTERNAL_FILES = 0x04,
    HTML_OPT_NO_HEADER = 0x08,
    HTML_OPT_TITLES = 0x10,
    HTML_OPT_LINK_WARNING = 0x20,
    HTML_OPT_PARA_BREAK = 0x40,  // a foreign page's paragraph end adds an empty line
};

// Where text goes (m_nTextMode).
enum : int {
    TEXT_NONE = 0,
    TEXT_TITLE = 1,
    TEXT_NOTE = 2,
    TEXT_DOC_TITLE = 3,
};

// m_nOpenTags bits: formatting opened and not yet closed in the current note.
enum : unsigned {
    OPEN_BULLET_LINE = 0x01,
    OPEN_BULLET_LIST = 0x02,
    OPEN_BOLD = 0x04,
    OPEN_ITALIC = 0x08,
    OPEN_UNDERLINE = 0x10,
    OPEN_STRIKE = 0x20,
    OPEN_COLOR = 0x40,
    OPEN_BKG_COLOR = 0x80,
};

// m_nOpenBlocks bits.
enum : unsigned {
    BLOCK_ALIGN_RIGHT = 0x01,
    BLOCK_ALIGN_CENTER = 0x02,
    BLOCK_PICTURE = 0x04,
    BLOCK_FIGURE = 0x08,
    BLOCK_FIGCAPTION = 0x10,
};

// One picture of the input whose source is a web address: recorded, never
// fetched.
struct tExtImage {
    std::string strTitle;
    std::string strSrc;
    int nNoteIdx = -1;  // node index of the note
    int nOffset = 0;    // content offset in that note
};

// The UTF-8 form of the bullet character U+2022 that starts a bullet line.
extern std::string g_szBullet;

class FormatIO_HTML : public HTMLParser, public FormatIO_Base
{
public:
    // Largest local picture or icon file embedded when m_bAllowLocalFiles is
    // on (bytes).
    static constexpr int64_t kDefaultMaxLocalFileSize = 16LL * 1024 * 1024;

    // Reader switches off, progress on, options 0x70. The first construction
    // in the process fills the shared tag-name table.
    FormatIO_HTML();
    ~FormatIO_HTML() override;

    // The creator registered for FORMAT_HTML and FORMAT_HTML_GENERIC.
    static FormatIO_Base* Create();

    // Reads the file at path into doc; its top-level notes go under the note
    // at parentIdx (-1: top level). Returns LOAD_OK, LOAD_ABORTED,
    // LOAD_FILE_NOT_FOUND, LOAD_LOCKED or LOAD_PARSE_ERROR (markup holding no
    // start tag although a BODY marked it native). Keeps the file open and
    // share-locked after a successful load.
    int Load(const char* path, NoteDocument& doc, int parentIdx) override;
    // The writer's SaveNative (below).
    int Save(const char* path, RecursiveTreeWalker& walker) override;
    // FORMAT_HTML_GENERIC for every use of the class.
    int GetFormat() override { return FORMAT_HTML_GENERIC; }
    // True when the load did not get the file for writing or another process
    // holds a lock on it.
    bool IsLoadedByAnotherProcess() override;
    // Sets HTML_FLAG_PLAIN for FORMAT_HTML_GENERIC and HTML_FLAG_OLD_FORMAT
    // for FORMAT_HTML_OLD.
    void PrepareLoad(int formatId) override;
    bool GetGeneratorInfo(std::string& app, std::string& version) const override;
    // kGeneratorApp and kGeneratorVersion, what the writer puts in.
    bool GetOwnGeneratorInfo(std::string& app, std::string& version) const override;
    void ReleaseDocumentFile() override;

    // Parses native HTML document text (or a note or branch sent as HTML)
    // into doc, in chunks of 4024 bytes, without progress reports. Returns
    // LOAD_OK, or LOAD_PARSE_ERROR when the text held no note.
    int LoadFromString(const std::string& html, NoteDocument& doc);

    // Completes the current note: closes what is open in it (CloseOpenRuns)
    // and tells an incremental format of it.
    void OnNoteCompleted();
    // Ends what the current note left open at its end, in that note: a
    // pending link, attachment or anchor, and bold, italic, underline and
    // strike-through runs.
    void CloseOpenRuns();
    // Repairs links, anchors and clone relations after duplicate note IDs.
    void FixRemappedIDs();
    // Closes an unclosed bullet line and/or list of the current note.
    void FixBulletedList();
    // NoteNode::FixFormatting on every note of the document.
    void AutoFixDocument() const;

    // The link of an A element into m_strLinkUrl; sets m_nLinkStart. False
    // when the element carries no link.
    bool ExtractLink(const char* params, bool inTitle);
    // Handles one IMG element.
    void ExtractImageData(const char* params);
    // Embeds a picture file; false (logged) when the switch is off, the file
    // lies outside the document's folder, is no regular file, is too large or
    // cannot be read.
    bool EmbedLocalImage(const std::string& path, const std::string& title);

    // The CSS font size of a style as a font description's size text; empty
    // when the style has none.
    static void ParseFontSizeInPx(const std::string& style, std::string& size);
    // The line height of a style as 100, 120, 150 or 200 percent; false
    // when the style has none.
    static bool ParseLineSpacing(const std::string& style, int& percent);

    // --- reader switches (off by default) ---
    // Allows embedding local picture files and resolving icon files, only for
    // regular files below the loaded file's folder and up to
    // m_nMaxLocalFileSize bytes. Only a program that imports a file on its
    // user's own request may set it; the server never does.
    bool m_bAllowLocalFiles = false;
    int64_t m_nMaxLocalFileSize = kDefaultMaxLocalFileSize;

    // --- reader state (read by tests and by the containers) ---
    std::string m_strGeneratorApp;
    std::string m_strGeneratorVersion;
    std::string m_strFormatVersion;
    std::string m_strFileName;  // file being loaded; empty for LoadFromString
    unsigned m_nFlags = 0;
    unsigned m_nOptions = HTML_OPT_TITLES | HTML_OPT_LINK_WARNING | HTML_OPT_PARA_BREAK;
    File64 m_fileKept;
    bool m_bFileLocked = false;
    // Takes over the open handle of file as the kept, locked document file;
    // with shareLock its lock becomes a shared one.
    void KeepFile(File64& file, bool shareLock = false);
    int m_nParentIdx = -1;
    int m_nCurNote = -1;
    int m_nTextMode = TEXT_NONE;
    int m_nStartTags = 0;
    int m_nPictures = 0;
    int m_nFailedImages = 0;
    bool m_bInScript = false;
    bool m_bInStyle = false;
    std::string m_strDocTitle;
    std::string m_strLinkUrl;
    std::string m_strAttData;
    std::string m_strLinkTitle;
    std::string m_strLinkHash;
    std::string m_strLinkCode;
    std::string m_strLinkTarget;
    int m_nLinkStart = -1;
    bool m_bForeignHtml = true;
    std::map<int, std::list<int>> m_mapSpanTags;
    std::list<int> m_lstParaTags;
    std::unordered_map<std::string, std::string> m_mapRemappedIDs;
    int m_nFirstNewNote = -1;
    GdkColor m_clrFont{};
    unsigned m_nOpenTags = 0;
    unsigned m_nOpenBlocks = 0;
    std::vector<tExtImage> m_lstExtImages;

protected:
    void OnTagBegin(const char* name, const char* params, bool selfClosing) override;
    void OnTagEnd(const char* name) override;
    void OnComment(const char* text) override;
    void OnText(std::string& text) override;

private:
    // --- helpers of the callbacks ---
    void ResetLoadState();
    void CreatePageNote();
    NoteNode* CurNote();
    RichText& CurText(NoteNode& note);
    int CurOffset(NoteNode& note);
    void AppendNoteText(NoteNode& note, const std::string& text);
    void AddTag(NoteNode& note, int type, const GdkColor* color = nullptr, const std::string* font = nullptr,
                int value = 100);
    int FindUnclosed(NoteNode& note, int beginType);
    int FindColourBeginAt(NoteNode& note, int offset);
    void CloseTagAt(NoteNode& note, int beginIndex);
    void PushTag(NoteNode& note, const FmtInfo& tag);
    void RemoveTag(NoteNode& note, int index);
    void InsertTagSorted(NoteNode& note, const FmtInfo& tag);
    void SyncFamilies(NoteNode& note);
    bool AnyTextSince(NoteNode& note, int start);
    void ReserveHint(int64_t count);
    bool IsLocalFileAllowed(const std::string& path, std::string& resolved) const;
    static std::string MakeValidUtf8(const std::string& text);

    // Structure (document tree, properties).
    void OnStructTagBegin(int token, const std::string& name, const char* params);
    void OnDT();
    void OnBody();
    void OnMeta(const std::string& params);
    void OnNoteComment(const std::string& text, NoteNode& note);
    void OnCustomPropertyComment(const std::string& rest);
    void OnDDEnd();
    void OnDLEnd();

    // Note text and formatting.
    bool OnTextTagBegin(int token, const std::string& name, const std::string& params);
    bool OnTextTagEnd(int token, const std::string& name);
    void OnNoteText(std::string& text);
    bool OnNamedTagBegin(const std::string& name, NoteNode* note);
    bool OnSimpleTagEnd(int token, const std::string& name);
    void OnSimpleBegin(unsigned bit, int type);
    void OnSimpleEnd(unsigned bit, int type, const char* noOpenLog, const char* emptyLog);
    void OnBreak(NoteNode* note);
    void OnFontBegin(NoteNode& note, const std::string& params);
    void OnFontEnd(NoteNode* note);
    void OnListBegin(NoteNode& note);
    void OnListEnd(NoteNode& note);
    void OnLIBegin(NoteNode& note);
    void OnLIEnd(NoteNode& note);
    void OnParaBegin(NoteNode& note, const std::string& params);
    void ApplyBkgColour(NoteNode& note, const std::string& style, const char* closeLog, std::list<int>& opened);
    void OnParaEnd(NoteNode& note);
    void OnSpanBegin(NoteNode& note, const std::string& params);
    void OnSpanEnd(NoteNode& note);
    void OnSpanFont(NoteNode& note, const std::string& font, std::list<int>& opened);
    void OnDivBegin(NoteNode& note, const std::string& params);
    void OnDivEnd(NoteNode& note);
    void CloseOpenBulletLine(NoteNode& note);

    // Links and pictures.
    void OnABegin(const std::string& params);
    void OnAEnd();
    void ClearLink();

    int64_t m_nInputSize = 0;  // bytes of the current input, bounds count hints

    // For each tag family (a begin type and its end type), the indexes of the
    // current note's tags of that family in list order. The searches for an
    // unclosed begin then cost one look instead of a walk over the whole
    // list, so hostile notes with many tags read in linear time.
    static constexpr int kFamilies = 17;
    std::vector<int> m_vecFamily[kFamilies];
    int m_nFamilyNote = -1;
    size_t m_nFamilyTotal = 0;
    // ===================== writing (h-html3) =====================
    // The writer walks a RecursiveTreeWalker and produces the native
    // document, the plain note HTML (HTML_FLAG_PLAIN: the input of a note's
    // HTML hash) or, later, the export. Every literal written is part of the
    // file format and of the hash clients compare. One save at a time per
    // process: the tab text and export globals below are process-wide.
public:
    // One piece of a note's HTML: note text (not yet escaped) or markup, as a
    // byte range of the note text or of its list's markup buffer.
    // The flags are bit fields so that all 24 bytes are members: a segment
    // is then copied as two plain moves.
    struct tSegment {
        size_t nBegin = 0;
        size_t nEnd = 0;
        int charLen = 0;            // note characters covered (a picture counts one)
        unsigned isText : 1 = 1;    // else markup, written as it is
        unsigned inBuffer : 1 = 0;  // the bytes lie in the markup buffer, else in the note text
    };

    // The segments of one note's HTML while its markup goes in: the note
    // text cut at the markup's content offsets, every piece of markup a
    // segment of its own. The markup arrives in runs (one per kind of
    // markup), each inserted from a running position that only moves
    // forward. Insertions are collected and carried out by Finish: when
    // every run is in offset order (the usual case) the list is built in
    // one pass; otherwise each run is merged into the list in turn. Either
    // way a note costs time linear in its size plus the sorting of its
    // markup. Text segments refer to the note text and cutting one copies
    // nothing; the buffers are kept from note to note. Used by one writer at
    // a time.
    class tSegmentList
    {
    public:
        // Starts a list over text, which is referred to and must stay
        // unchanged while the list is used; empty text makes no segment.
        void Start(const std::string& text);
        // Inserts markup covering charLen characters (-1: 1 for an IMG
        // element, else 0) at the content offset, from the running position
        // (pos, charPos): (0, 0) starts a run at the start of the list, the
        // values the last insertion left go on from there. The markup goes
        // before the first segment with content at offset, with
        // beforeMarkup also before markup at that offset, cutting a text
        // segment there. At the end of the content it is appended; beyond
        // it it is dropped. Otherwise the running position moves to the
        // markup (after it when appended).
        void Insert(std::string_view markup, int64_t offset, int charLen, int& pos, int& charPos, bool beforeMarkup);
        // The same for markup an encoder appended to Buffer() from start on.
        void InsertFromBuffer(size_t start, int64_t offset, int charLen, int& pos, int& charPos, bool beforeMarkup);
        // The markup buffer: encoders append markup here.
        std::string& Buffer() { return m_strBuffer; }
        // Carries out the insertions; the segments in their order. Nothing
        // may be inserted afterwards (until the next Start).
        std::vector<tSegment>& Finish();
        // Empties the list; buffers grown beyond what a usual note needs are
        // given back.
        void Release();
        std::string_view Bytes(const tSegment& segment) const
        {
            const std::string* source = segment.inBuffer ? &m_strBuffer : m_pText;
            return source ? std::string_view(source->data() + segment.nBegin, segment.nEnd - segment.nBegin)
                          : std::string_view();
        }
        // Characters a segment's bytes cover when its length is not given:
        // text counts its UTF-8 characters, an IMG element one, other markup
        // none.
        static int CharLength(std::string_view bytes, bool isText);
        // Bytes before the first one that is not ASCII: there a character
        // is a byte.
        static size_t AsciiPrefixLength(std::string_view text);

    private:
        // One insertion as it was asked for.
        struct tInsertion {
            size_t nBegin;  // markup bytes in the buffer
            size_t nEnd;
            int64_t nOffset;
            int charLen;  // as given
            int nPos;     // the running position given
            int nCharPos;
            bool bContinue;  // it was the one the last insertion left
            bool bBeforeMarkup;
        };
        // A piece of markup placed by BuildInOrder.
        struct tPlaced {
            int64_t nOffset;
            int64_t nRank;  // order at one offset
            size_t nIndex;  // into m_vecInsertions
        };

        bool BuildInOrder();
        bool PlaceRunsInOrder(int64_t& length);
        void MergeRun(size_t start);
        void BuildByRuns();
        void Apply(const tInsertion& insertion);
        void Flatten();
        tSegment* Front();
        void PopFront();
        void Consume();
        void Seek(int pos, int charPos);
        void Place(const tSegment& markup, int charLen, int64_t offset, bool beforeMarkup);
        void CutFront(const tSegment& markup, int64_t offset);

        const std::string* m_pText = nullptr;
        int m_nTextChars = 0;
        bool m_bFinished = false;
        std::string m_strBuffer;
        std::vector<tInsertion> m_vecInsertions;
        std::vector<tPlaced> m_vecPlaced;    // BuildInOrder: markup without characters
        std::vector<tPlaced> m_vecPictures;  // BuildInOrder: markup of one character
        std::vector<tPlaced> m_vecMerged;    // BuildInOrder: scratch
        // While runs are merged the list is m_vecDone (before the running
        // position), then m_vecPending from its back to its front, then
        // m_vecSegments from m_nNext on; otherwise m_vecSegments alone.
        std::vector<tSegment> m_vecSegments;
        std::vector<tSegment> m_vecDone;
        std::vector<tSegment> m_vecPending;
        size_t m_nNext = 0;
        bool m_bRunning = false;
        int64_t m_nCharPos = 0;    // content offset of the running position
        int64_t m_nRemaining = 0;  // characters of the segments after it
    };

    // Writes the walk's notes to path (open or create, truncated). Returns
    // SAVE_OK, SAVE_OPEN_FAILED, SAVE_ABORTED, SAVE_WRITE_ERROR or SAVE_FAILED
    // (a whole-document walk that wrote fewer notes than the document
    // holds); for the failure codes the partly written file is removed.
    // After success the file stays open and share-locked in m_fileKept.
    int SaveNative(const char* path, RecursiveTreeWalker& walker);
    // Renders the walk's notes as native HTML text into out (replaced).
    // Returns SAVE_OK; SAVE_NO_MEMORY (out unchanged) when memory runs out;
    // SAVE_ABORTED, SAVE_WRITE_ERROR or SAVE_FAILED when the writing failed
    // (out then holds what was written).
    int SaveToString(std::string& out, NoteDocument& doc, RecursiveTreeWalker& walker);
    // The whole document into a chain the caller built; false on failure,
    // the code in m_nSaveResult (unchanged when there is no document).
    bool WriteDocContents(class IOProcess& process, RecursiveTreeWalker& walker);
    // The header lines up to the note tree; false (SAVE_WRITE_ERROR) on a
    // failed write.
    bool SaveDocumentHeader(RecursiveTreeWalker& walker, class IOProcess& process);
    // Every remaining note of the walk, then the closing DL; failures in
    // m_nSaveResult.
    void WriteLevel(class DocumentIterator& it, class IOProcess& process, RecursiveTreeWalker& walker, bool isExport,
                    bool hasCSS);
    // WriteLevel's notes, counted in count, each made and written in turn.
    void WriteNotesOneByOne(class DocumentIterator& it, class IOProcess& process, RecursiveTreeWalker& walker,
                            bool isExport, bool hasCSS, int& count);
    // WriteLevel's notes when they were made ahead and the walk knows the
    // place of each: written in chunks the helper threads put together,
    // the notes they left made here first. False, nothing done, otherwise.
    bool WriteNotesInChunks(class DocumentIterator& it, class IOProcess& process, RecursiveTreeWalker& walker,
                            bool isExport, bool hasCSS, int& count);
    // len < 0: strlen(text). False (logged) when the chain failed, or when a
    // single-layer chain took 0 bytes.
    static bool WriteString(class IOProcess& process, const char* text, int len);

    // Parent steps from the note to the top, as DocumentIterator::CalcNodeLevel
    // gives them, in O(1) when the note's parent was asked for before in the
    // same walk (notes come in tree order, so deep chains stay linear).
    int WalkLevel(const class DocumentIterator& it, int index);
    // One note block; stores the note's level in prevLevel on success.
    void WriteNote(class DocumentIterator& it, class IOProcess& process, RecursiveTreeWalker& walker, int& prevLevel,
                   int index, bool isExport, bool hasCSS, bool first);
    // The note's level in the walk's list markup.
    int NoteLevel(class DocumentIterator& it, RecursiveTreeWalker& walker, int index);
    // The DT title line, into out or written (false on a failed write).
    bool WriteNodeTitle(const RecursiveTreeWalker& walker, const class DocumentIterator& it, NoteNode& note,
                        class IOProcess& process, bool isExport, bool hasCSS, int level, int index, bool first,
                        std::string* out);
    // Opens the spans of the note's own title colours (text, then
    // background) and, with font, of its own title font, as the title lines
    // of the native file and of the export write them; returns how many.
    static int AppendTitleSpans(std::string& out, const NoteNode& note, bool font);
    // Closes count title spans, each followed by after.
    static void AppendTitleSpanEnds(std::string& out, int count, std::string_view after);
    // The property comments, into out or written (false on a failed write).
    bool WriteNodeParameters(const RecursiveTreeWalker& walker, NoteNode& note, class IOProcess& process,
                             std::string* out);
    // The closing tags after note index; level < 0 is computed from the
    // walk. With out: appended there, true; else written, the write result.
    static bool TerminateBranchTags(const RecursiveTreeWalker& walker, class IOProcess& process,
                                    const class DocumentIterator& it, int index, int level, std::string* out);

    // The note's content HTML (text, pictures, links, formatting, anchors)
    // into out (replaced).
    void SerializeNoteContents(NoteNode& note, bool isExport, class DocumentIterator& it, RecursiveTreeWalker& walker,
                               std::string& out);
    // The same bytes through the segment list alone: the path of notes the
    // one-pass writer cannot prove it writes alike, and its reference.
    void SerializeNoteContentsBySegments(NoteNode& note, bool isExport, class DocumentIterator& it,
                                         RecursiveTreeWalker& walker, std::string& out);
    // The runs of markup of SerializeNoteContents, in this order.
    virtual void SegmentListAddLinks(NoteNode& note, tSegmentList& list, bool isExport, class DocumentIterator& it,
                                     RecursiveTreeWalker& walker);
    virtual void SegmentListAddPictures(NoteNode& note, tSegmentList& list, bool isExport);
    virtual void SegmentListAddFormatting(NoteNode& note, tSegmentList& list, bool isExport);
    virtual void SegmentListAddAnchors(NoteNode& note, tSegmentList& list, bool unused);
    // The finished list as HTML into out (replaced): text escaped with its
    // line breaks, a bullet line's text without the bullet character.
    virtual void SegmentListToString(tSegmentList& list, bool isExport, std::string& out);
    // Appends the picture's IMG element; nothing when it cannot be encoded.
    virtual void EncodePicture(std::string noteID, class PixInfo& picture, std::string& out, bool isExport);
    // Appends the tag's markup; nothing for kinds without markup.
    virtual void EncodeFormattingTag(const FmtInfo& tag, std::string& out, bool isExport);
    // Appends the link's opening A element.
    void EncodeHyperlinkStart(std::string& out, const class LinkInfo& link, const RecursiveTreeWalker& walker,
                              const NoteNode& note) const;
    // The attachment block, into out or written (false on a failed write;
    // an empty block is not written).
    bool WriteNodeAttachments(NoteNode& note, class IOProcess& process, bool isExport, std::string* out);
    // tSegmentList::Insert, the name the markup runs use.
    static void InsertToSegmentList(tSegmentList& list, std::string_view markup, int64_t offset, int charLen, int& pos,
                                    int& charPos, bool beforeMarkup)
    {
        list.Insert(markup, offset, charLen, pos, charPos, beforeMarkup);
    }

    // A note that is no clone needs a text or HTML hash (it has text), or
    // one of its attachments needs a code or a hash. Walks the notes in
    // record order; false for an empty document or no document.
    bool AnyHashesToBeDone() override;
    // Fills missing note hashes, attachment codes and attachment hashes in
    // memory; with onlyOne exactly one unit of work. True when anything
    // was changed.
    bool UpdateHashes(bool onlyOne) override;

    // --- note blocks kept for the next save (FormatIOHtml_BlockCache.h) ---
    // Whole-document native walks reuse each note's kept block when its
    // fingerprint still matches and keep the block they wrote. Off: every
    // note is serialised and no block is read or kept.
    bool m_bReuseNoteBlocks = true;
    // Blocks of the last walk that were written from a note's kept block,
    // and that were serialised (every block of a walk that keeps none).
    int m_nBlocksReused = 0;
    int m_nBlocksSerialised = 0;
    // Notes of the last walk made ahead on helper threads (see
    // FormatIOHtml_Ahead.h); the others were made by the saving thread.
    int m_nNotesMadeAhead = 0;
    // What WriteNote makes of a note before it writes it.
    struct tMadeNote {
        std::string strHead;  // title line and property comments
        std::shared_ptr<const NoteHtmlBlock> block;
    };

    int m_nSaveResult = 0;       // SAVE_* code of the running save
    int m_nPictureCount = 0;     // export file names
    int m_nAttachmentCount = 0;  // export file names
    // Levels WalkLevel found in the running walk by node index (-1: not
    // known); emptied when a walk starts.
    std::vector<int> m_vecWalkLevels;

protected:
    // Whether plain FormatIO_HTML writers on helper threads may make this
    // writer's notes ahead of a save (FormatIOHtml_Ahead.h): a subclass that
    // writes a note in any other way says no.
    virtual bool CanWriteNotesAhead() const { return true; }

private:
    friend class NoteWriteAhead;
    // The notes made ahead for the running save; null when none are.
    class NoteWriteAhead* m_pWriteAhead = nullptr;
    // The clone_source comment WriteNote decided for the note being
    // written; empty for none.
    std::string m_strWriteCloneSource;
    // Whether the running walk reuses and keeps note blocks, the
    // fingerprint of the writer's settings its blocks depend on, and that of
    // the folders the blocks of notes with file links depend on.
    bool m_bBlockWalk = false;
    uint64_t m_nBlockContext = 0;
    uint64_t m_nBlockFolders = 0;
    // The title line, property comments and block of the note at index as
    // WriteNote writes them, into made. False (SAVE_ABORTED) when the clone
    // question got no answer.
    bool MakeNote(class DocumentIterator& it, class IOProcess& process, RecursiveTreeWalker& walker, int index,
                  bool isExport, bool hasCSS, bool first, int level, tMadeNote& made);
    // Whether the walk writes the DL/DT/DD list markup.
    bool ListMarkup() const;
    // The markup around a note's block: before its text (DD, background
    // DIV) into open, after it (their ends, the closing tags of the branches
    // the note ends) into close. Reads only the note, the block and the
    // walk's places (thread-safe once the places are made).
    void MakeNoteFrame(const class DocumentIterator& it, class IOProcess& process, const RecursiveTreeWalker& walker,
                       const NoteNode& note, const NoteHtmlBlock& body, int index, int level, std::string& open,
                       std::string& close) const;
    // Writes a note block from its title line and property comments (head)
    // on: attachments, DD, text, closing tags. False on a failed write.
    bool WriteNoteBody(const class DocumentIterator& it, class IOProcess& process, const RecursiveTreeWalker& walker,
                       const NoteNode& note, const std::string& head, const NoteHtmlBlock& body, int index, int level);
    // Decides m_bBlockWalk, m_nBlockContext and m_nBlockFolders for a walk;
    // resets the counts.
    void StartBlockWalk(const RecursiveTreeWalker& walker, bool isExport);
    // The attachments of attNote and the contents of textNote (either may
    // be null: not written) for the note at index, from note's kept block
    // when it still matches, else serialised (and kept for note in a block
    // walk). In a block walk it also repairs the note's tags and pictures
    // as OnNoteSelected does, unless a settled block shows they need none.
    std::shared_ptr<const NoteHtmlBlock> GetNoteBlock(int index, NoteNode& note, NoteNode* attNote, NoteNode* textNote,
                                                      class IOProcess& process, bool isExport,
                                                      class DocumentIterator& it, RecursiveTreeWalker& walker);
    // The block a note that keeps none is serialised into: the writer's
    // spare one, emptied, so that its buffers serve note after note.
    std::shared_ptr<NoteHtmlBlock> SpareNoteBlock();
    std::shared_ptr<NoteHtmlBlock> m_pSpareBlock;
    // Counts a reused block; leaves textNote as serialising would.
    std::shared_ptr<const NoteHtmlBlock> ReuseNoteBlock(const std::shared_ptr<const NoteHtmlBlock>& block,
                                                        NoteNode* textNote);
    // The native contents of a note whose runs of markup are each in offset
    // order (links and anchors sorted first, as the list's runs sort them),
    // written in one pass with the segment list's bytes; false, out
    // unchanged, for any other note.
    bool StreamNoteContents(NoteNode& note, const RecursiveTreeWalker& walker, std::string& out);
    // Scratch of the one-pass writer, kept from note to note: the pictures
    // it keeps (by index) and the markup piece being written.
    std::vector<size_t> m_vecStreamPictures;
    std::string m_strStreamMarkup;
    // The segments of the note being serialised (its buffers are reused).
    tSegmentList m_segments;
    // A bullet line's text without its bullet characters, while it is built.
    std::string m_strBulletFree;
    // The bullet pass of SegmentListToString: a text segment right after
    // markup that holds "<LI>" loses its bullet characters and, left empty,
    // the segment itself.
    void RemoveBullets(tSegmentList& list, std::vector<tSegment>& segments);
    // The segment's text without its bullet characters (moved to the
    // buffer when it had any).
    void StripBullets(tSegmentList& list, tSegment& segment);
    // One step of the bullet pass: whether the segment stays (its bullets
    // stripped when it follows "<LI>"); afterLI carries the pass's state
    // from segment to segment, false at the start.
    bool KeepAfterBullets(tSegmentList& list, tSegment& segment, bool& afterLI);
    // The two forms of SegmentListToString after Finish: the native one
    // (also the input of the HTML hash) and the export's, which also turns
    // leading spaces and tabs into spaces the browser keeps.
    void WriteNativeSegments(tSegmentList& list, std::vector<tSegment>& segments, std::string& out);
    void WriteExportSegments(tSegmentList& list, std::vector<tSegment>& segments, std::string& out);
    // The SEL_ALL property comments of the header; false (SAVE_WRITE_ERROR)
    // on a failed write.
    bool WriteDocumentProperties(class IOProcess& process);
    // Whether a clone's text is written and which source its clone_source
    // comment names (m_strWriteCloneSource). False (SAVE_ABORTED) when the
    // clone question got no answer.
    bool DecideCloneWriting(RecursiveTreeWalker& walker, NoteNode& note, bool native, bool isExport, bool& writeText);
    // ===================== end writing (h-html3) =====================
};

// The note rendered by the native HTML writer in plain mode through a
// temporary one-note document (its own ID, title, dates and position never
// reach the output): the input of the note's HTML hash. flag sets the
// document's no-header bit; every caller passes true.
std::string RichText2Html(const NoteNode& note, bool flag);

// Installs RichText2Html as the model's note HTML renderer, through which
// every note's HTML hash is computed. Each program calls it once at start-up,
// before any document is loaded (the server with its formats).
void InstallNoteHtmlRenderer();
