// The HTML export: a document (or the notes a walker selects) written as
// HTML 4.01 pages for reading in a browser, either as one page with a
// "<name>_files" folder beside it for pictures and attachments (or with them
// embedded), or as a frames layout built from a template folder with one
// page per note and a script tree. FormatIO_HTMLExport is the HTML format
// with HTML_FLAG_EXPORT set; it reuses the native writer's content
// serialisation and adds the page frame, the table of contents, the export
// folder and the export form of links, pictures and attachments.
// Every file name that comes from document content (picture names,
// attachment titles, note IDs) is reduced to a safe base name before it is
// joined to the export folder, so nothing is written outside that folder.
// Thread-safety: one export at a time per process (the export state below is
// process-wide and unlocked, like the writer's own).
#pragma once

#include "formats/FormatIOHtml.h"

#include <string>
#include <vector>

class DocumentIterator;
class IOLayerFile64;
class IOProcess;
class LinkInfo;
class NoteDocument;
class NoteNode;
class PixInfo;
class RecursiveTreeWalker;

// Events sent to GuiControllerBase::HandleEvent while exporting.
enum : int {
    EVENT_EXPORT_NOTE = 15,    // a note block is complete, before it is written
    EVENT_EXPORT_HEADER = 20,  // a page head is complete, before it is written
    EVENT_EXPORT_TITLE = 32,   // a note title is about to be escaped
};

// Process-wide export switches and the texts a user interface may edit
// during the events above (the pointers are null outside their event).
extern bool g_bNoteTitleHierarchy;
extern bool g_bExportTagsAsCSSClasses;
extern std::string* g_pStrHeaderPreHtmlExport;
extern std::string* g_pStrNoteTitlePreHtmlExport;
extern std::string* g_pStrNotePreHtmlExport;
extern std::string g_strNoteIDPreHtmlExport;
extern std::string g_strRootIDPreHtmlExport;

class FormatIO_HTMLExport : public FormatIO_HTML
{
public:
    // Longest safe base name produced for content-derived file names (bytes).
    static constexpr size_t kMaxSafeNameLen = 120;

    // The HTML format with HTML_FLAG_EXPORT set.
    FormatIO_HTMLExport();
    ~FormatIO_HTMLExport() override;

    // A new export object, owned by the caller (a creator for the factory).
    static FormatIO_Base* Create();

    // With HTML_FLAG_EXPORT: exports the walk to path (the page, or the
    // frameset page) and fills the export folder beside it. Returns SAVE_OK,
    // SAVE_OPEN_FAILED, SAVE_FAILED (no document, or the frames template
    // could not be copied; nothing written), SAVE_CSS_MISSING (the partial
    // output stays), SAVE_ABORTED or SAVE_WRITE_ERROR (the output file is
    // removed; what was written into the export folder stays). Without the
    // flag: the native HTML format's Save.
    int Save(const char* path, RecursiveTreeWalker& walker) override;
    // For FORMAT_HTML_GENERIC: copies the document's DOC_HTML_LINK_WARNING flag into
    // HTML_OPT_LINK_WARNING.
    void PrepareSave(int formatId, const NoteDocument& doc) override;

    // The table of contents, or with frames the tree script; count grows by
    // one per entry. False with the code in m_nSaveResult.
    bool WriteTOC(DocumentIterator& it, IOProcess& process, RecursiveTreeWalker& walker, int& count);
    // Whether the link's target is part of the export.
    static bool IsLinkValidOnExport(const LinkInfo& link, NoteDocument& doc, const RecursiveTreeWalker& walker);

    // name reduced to one safe file-name component: separators and control
    // characters become "_", every ".." becomes "_", and the result is cut to
    // kMaxSafeNameLen bytes on a character boundary (its extension kept when
    // short). Empty when nothing usable remains (the caller picks a name).
    static std::string SafeFileName(const std::string& name);
    // The name as it stands in an href or src attribute: percent-encoded
    // outside the unreserved URL characters (UTF-8 letters kept).
    static std::string FileNameToUrl(const std::string& name);

    // --- export forms of the content serialisation ---
    void EncodePicture(std::string noteID, PixInfo& picture, std::string& out, bool isExport) override;
    void SegmentListAddLinks(NoteNode& note, tSegmentList& list, bool isExport, DocumentIterator& it,
                             RecursiveTreeWalker& walker) override;

protected:
    // The export's notes are written by this writer alone.
    bool CanWriteNotesAhead() const override { return false; }

private:
    // Computes the export folder names and creates the folder (frames: copies
    // the template into it). False with SAVE_FAILED.
    bool PrepareExportFolder(const std::string& path);
    // The page head and BODY start (or the frameset page, after which the
    // output moves to the tree script). False with the code in m_nSaveResult.
    bool ExportHeader(RecursiveTreeWalker& walker, IOProcess& process);
    // The style-sheet link or STYLE element for a page at pageDir; false
    // (SAVE_CSS_MISSING) when the local style sheet is missing.
    bool AppendStyleSheet(std::string& head, const std::string& pageDir);
    // The body after the head.
    bool ExportContents(IOProcess& process, RecursiveTreeWalker& walker);
    // Every remaining note of the walk.
    void ExportLevel(DocumentIterator& it, IOProcess& process, RecursiveTreeWalker& walker, bool hasCSS, int& prevLevel,
                     int& count);
    // One note block (first: the intro of a Branch or Node export).
    void ExportNote(DocumentIterator& it, IOProcess& process, RecursiveTreeWalker& walker, int& prevLevel, int index,
                    bool hasCSS, bool first);
    // What a note block is made of besides its title line.
    struct tExportedNote {
        std::string strText;         // the serialised contents
        std::string strAttachments;  // the attachment block
        std::string strTags;         // the tags as CSS classes, when they are written
        bool bHasChildren = false;
    };
    // Selects the note at index for the export (OnNoteSelected) and returns
    // the note whose content is written: its original when it is a clone.
    NoteNode& SelectExportedNote(int index, bool headings);
    // Appends the note block after its title line: the intro of a Branch
    // or Node export (first), or the DD with attachments and text and the
    // closing tags of finished branches.
    void AppendExportedBody(const DocumentIterator& it, IOProcess& process, const RecursiveTreeWalker& walker,
                            const NoteNode& note, const tExportedNote& parts, int index, int level, bool hasCSS,
                            bool first, std::string& block);
    // Offers the block to the controller's export event, then writes it;
    // false on a failed write.
    bool SendExportedBlock(IOProcess& process, const RecursiveTreeWalker& walker, const NoteNode& note,
                           std::string& block);
    // Finishes the current output file and continues writing into path.
    bool SwitchOutput(IOProcess& process, const std::string& path);
    // The head of a frames note page.
    bool BeginNotePage(IOProcess& process, RecursiveTreeWalker& walker, NoteNode& note, int index);
    // The title line of a note block.
    std::string ExportTitleLine(const RecursiveTreeWalker& walker, NoteNode& note, int level, int relLevel, int index,
                                bool hasCSS, bool first);
    // The attachment block; false (SAVE_ABORTED) when cancelled while
    // writing an attachment file.
    bool ExportAttachments(NoteNode& note, std::string& out);
    // The opening A element of a link in the export.
    void ExportHyperlinkStart(std::string& out, const LinkInfo& link, const RecursiveTreeWalker& walker,
                              const NoteNode& note) const;
    // Whether an existing export file may be replaced (asked once per save).
    bool MayOverwrite(const std::string& path);
    // Writes data to path in pieces; false when cancelled (SAVE_ABORTED) -
    // a file that cannot be written is logged and skipped (true).
    bool WriteExportFile(const std::string& path, const std::string& data, bool chunked);
    // The note's tags as CSS class names; empty without tags.
    static std::string TagsAsClasses(const NoteNode& note);
    // The note's outline number for the walk.
    std::string OutlineNumber(const RecursiveTreeWalker& walker, int index) const;
    // Sends an event to the document's controller.
    void SendEvent(int code) const;

    IOLayerFile64* m_pOutLayer = nullptr;  // current output file (owned by the chain)
    int m_nCurrentNote = -1;               // note whose block is being built
    bool m_bOverwriteConfirmed = false;
    std::string m_strPageTitle;  // escaped page title of the export
};
