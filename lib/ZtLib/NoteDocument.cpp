// Note document object: construction, clearing, closing, copying, small
// queries, the memory estimate, lazy note contents and note pictures.
#include "NoteDocument.h"

#include "GuiControllerBase.h"
#include "UniqueId.h"
#include "formats/FormatIODynamicBase.h"
#include "logger.h"

#include <glib.h>

#include <cstring>

int g_nUndoListSize = 50;
// Bound once during static initialization, whose order against other source files is not fixed.
// The constructors call GetDefault() themselves and so do not depend on this reference being
// ready.
GuiControllerBase& g_gui_base = GuiControllerBase::GetDefault();

namespace {

// Stored by RegisterFileModifiedListener; nothing reads it.
void* g_pFileModifiedListener = nullptr;

// Null covers both no format at all and a format that does not load on demand. Callers use the
// result as the test for whether note contents can be fetched and dropped piecemeal.
FormatIO_DynamicBase* AsDynamic(FormatIO_Base* format)
{
    if (!format || !format->IsDynamic())
        return nullptr;
    return dynamic_cast<FormatIO_DynamicBase*>(format);
}

void LogMissingOriginal(const NoteNode& clone)
{
    xLog(LOG_WARNING, "Note:'%s' is a clone of non-existing note:'%s'\n", clone.strID.c_str(),
         clone.strCloneOfID.c_str());
    LogNoteTitle(clone);
}

}  // namespace

NoteDocument::NoteDocument()
{
    m_pGui = &GuiControllerBase::GetDefault();
    m_nDocID = NextDocumentIDCounter();
    GenerateUniqueNodeID(m_strUID);
    m_lstNodes.reserve(50);
}

// The base starts empty and is filled by the assignment, which copies the tree cache along with
// the members. The source's m_nDocID and m_strUID are taken over as well, so neither tells the two
// documents apart.
NoteDocument::NoteDocument(const NoteDocument& other) : DocTreeCache()
{
    m_pGui = &GuiControllerBase::GetDefault();
    m_lstNodes.reserve(50);
    *this = other;
}

// Copies member by member, so a field added to the class must be added here too. Undo steps are
// not carried over: the target's own list is emptied and the source's is left out.
NoteDocument& NoteDocument::operator=(const NoteDocument& other)
{
    // Without this test, a self-assignment would empty the undo list, blank the password before
    // copying it and release the format.
    if (this == &other)
        return *this;
    DocTreeCache::operator=(other);
    m_lstCustomIcons = other.m_lstCustomIcons;
    m_lstHistory = other.m_lstHistory;
    m_lstBookmarks = other.m_lstBookmarks;
    m_lstUndo.Clear();
    m_lstNodes = other.m_lstNodes;
    m_lstHoistStack = other.m_lstHoistStack;
    m_lstCustomProps = other.m_lstCustomProps;
    m_lstNoteIDs = other.m_lstNoteIDs;
    m_mapNoteIcon = other.m_mapNoteIcon;
    m_mapNoteValues = other.m_mapNoteValues;
    m_mapCustomPropUse = other.m_mapCustomPropUse;
    m_mapTags = other.m_mapTags;
    m_mapHoistedTags = other.m_mapHoistedTags;
    m_mapAnchors = other.m_mapAnchors;
    m_mapDeletedNotes = other.m_mapDeletedNotes;
    m_mapDeletedAtts = other.m_mapDeletedAtts;
    m_mapSaveIDs = other.m_mapSaveIDs;
    m_mapClones = other.m_mapClones;
    m_strTitle = other.m_strTitle;
    m_strAuthor = other.m_strAuthor;
    m_strUID = other.m_strUID;
    m_strCSSFile = other.m_strCSSFile;
    m_strExportLinkBase = other.m_strExportLinkBase;
    m_strLastNoteID = other.m_strLastNoteID;
    m_strPath = other.m_strPath;
    // The old password is blanked before the assignment, which may move to a new buffer and would
    // then leave the old characters behind in freed memory.
    ResetPassword(m_strPassword);
    m_strPassword = other.m_strPassword;
    // Only one document may own a format object: the copy has none (its own
    // previous one is released).
    m_pFormat.reset();
    m_pGui = other.m_pGui;
    m_nPropModified = other.m_nPropModified;
    m_nSaveTime = other.m_nSaveTime;
    m_nLoadTime = other.m_nLoadTime;
    m_nNodeCount = other.m_nNodeCount;
    m_nDocID = other.m_nDocID;
    m_nLastNote = other.m_nLastNote;
    m_nCurNote = other.m_nCurNote;
    m_nEmbedCSS = other.m_nEmbedCSS;
    m_nTabSize = other.m_nTabSize;
    m_nChangeCount = other.m_nChangeCount;
    m_nCloneSaveMode = other.m_nCloneSaveMode;
    m_nTOCDepth = other.m_nTOCDepth;
    m_nNextIconNumber = other.m_nNextIconNumber;
    m_nExportFlags = other.m_nExportFlags;
    m_nHtmlFlags = other.m_nHtmlFlags;
    m_bModified = other.m_bModified;
    m_bReportProgress = other.m_bReportProgress;
    m_bExportLinkOption2 = other.m_bExportLinkOption2;
    m_bKeepClones = other.m_bKeepClones;
    m_bNewerVersion = other.m_bNewerVersion;
    m_bVersionAccepted = other.m_bVersionAccepted;
    m_bNoVersionWarning = other.m_bNoVersionWarning;
    m_bReadOnly = other.m_bReadOnly;
    m_bBlockMapRecalc = other.m_bBlockMapRecalc;
    return *this;
}

NoteDocument::~NoteDocument()
{
    // The members are destroyed right after this, so the full Clear is skipped; the notes, the
    // format and the password are still dealt with.
    Close(false);
}

// Empties the contents and everything indexed by them, then gives the document a new m_strUID, so
// it no longer counts as the one it held before. The format object, path, password and m_bModified
// are left to Close, and settings such as m_strCSSFile and m_nTabSize keep their values.
void NoteDocument::Clear()
{
    m_strTitle.clear();
    m_strAuthor.clear();
    m_strUID.clear();
    m_lstNodes.clear();
    m_nNodeCount = 0;
    m_strLastNoteID.clear();
    m_strExportLinkBase.clear();
    m_nCloneSaveMode = 0;
    m_bKeepClones = false;
    m_mapSaveIDs.clear();
    m_mapDeletedNotes.clear();
    m_mapDeletedAtts.clear();
    m_mapAnchors.clear();
    m_mapTags.clear();
    m_mapHoistedTags.clear();
    m_mapNoteIcon.clear();
    m_mapNoteValues.clear();
    m_mapCustomPropUse.clear();
    m_mapClones.clear();
    ClearTreeMaps();
    m_nChangeCount = 0;
    m_lstHoistStack.clear();
    m_lstNoteIDs.clear();
    m_nNextIconNumber = 1;
    m_lstHistory.Clear();
    m_lstBookmarks.Clear();
    m_lstCustomProps.clear();
    m_lstUndo.Clear();
    m_lstCustomIcons.Clear();
    m_bNewerVersion = false;
    m_bVersionAccepted = false;
    m_bExportLinkOption2 = false;
    m_nPropModified = 0;
    // Held indexes would point into the destroyed notes.
    m_nCurNote = -1;
    m_nLastNote = -1;
    GenerateUniqueNodeID(m_strUID);
}

// Releases the format and forgets path, password and change state in both modes. With clear false
// only the notes go; the maps, the held indexes and m_strUID keep their old contents, which is
// enough for the destructor.
void NoteDocument::Close(bool clear)
{
    m_pFormat.reset();
    if (clear) {
        Clear();
    } else {
        m_lstNodes.clear();
        m_nNodeCount = 0;
    }
    m_strPath.clear();
    ResetPassword(m_strPassword);
    m_bModified = false;
    m_nChangeCount = 0;
}

void NoteDocument::ResetPassword(std::string& pw)
{
    // Overwrite in place before emptying, so the secret does not linger in
    // the string's buffer.
    for (char& c : pw)
        c = ' ';
    pw.clear();
}

int NoteDocument::GetFormat() const
{
    // 0 stands for a document without a format object, unlike GetFormatFromFileName, which answers
    // -1 when it finds no format.
    return m_pFormat ? m_pFormat->GetFormat() : 0;
}

bool NoteDocument::IsEncrypted() const
{
    // Decided by the format object alone; a password set on the document does not make it
    // encrypted here.
    const int id = GetFormat();
    return id == FORMAT_HTML_ENC || id == FORMAT_SQLITE_ENC;
}

// Not const because it allocates the data of notes that have none yet. It fetches nothing, so
// under a dynamic format only links already in memory are counted.
int NoteDocument::GetTotalLinkCount()
{
    int count = 0;
    for (NoteNode& note : m_lstNodes) {
        note.EnsureDataAllocated();
        count += note.pData->richText.lstLinks.GetSize();
    }
    return count;
}

// Counts the calls with true since the last reset: three of them give m_nChangeCount 3, and one
// call with false brings it back to 0.
void NoteDocument::SetModified(bool modified)
{
    m_bModified = modified;
    if (modified)
        ++m_nChangeCount;
    else
        m_nChangeCount = 0;
}

void NoteDocument::ReserveNotesMemory(int n)
{
    // A negative count would turn into a huge size_t in the cast below, and vector::reserve would
    // throw.
    if (n <= 0)
        return;
    const size_t count = static_cast<size_t>(n);
    // Only capacity changes. The tree maps are sized along with the vector because they grow with
    // the notes, which spares repeated rehashing during a large load.
    m_lstNodes.reserve(count);
    m_mapRec2Idx.reserve(count);
    m_mapIdx2Rec.reserve(count);
    m_mapChildCount.reserve(count);
    m_mapId2Idx.reserve(count);
    m_mapPidSib2Id.reserve(count);
}

// Picture and attachment bytes go into their own sums and into total. A note with a 5-byte title,
// 100 bytes of text, a 1000-byte picture and a 200-byte attachment gives total 1305, pictureBytes
// 1000 and attachmentBytes 200. Nothing is fetched first, so contents not yet loaded are missing
// from the estimate.
void NoteDocument::CalculateMemUsage(unsigned& total, unsigned& pictureBytes, unsigned& attachmentBytes,
                                     unsigned& pictureCount, unsigned& attachmentCount)
{
    total = pictureBytes = attachmentBytes = pictureCount = attachmentCount = 0;
    for (NoteNode& note : m_lstNodes) {
        note.EnsureDataAllocated();
        const NoteNodeData& data = *note.pData;
        total += static_cast<unsigned>(note.strTitle.size() + data.richText.strText.size());
        const unsigned pixBytes = static_cast<unsigned>(data.richText.lstPictures.TotalSizeInBytes());
        pictureBytes += pixBytes;
        total += pixBytes;
        for (const AttInfo& att : data.lstAttachments) {
            // Uses the recorded size of the attachment, whether or not its data is in memory.
            attachmentBytes += static_cast<unsigned>(att.nSize);
            total += static_cast<unsigned>(att.nSize);
        }
        pictureCount += static_cast<unsigned>(data.richText.lstPictures.size());
        attachmentCount += static_cast<unsigned>(data.lstAttachments.size());
    }
}

// Returns the index of the note that holds the text to show: the original for a clone, else idx
// itself. It follows one step only and does not check idx, so callers must pass one inside
// m_lstNodes.
int NoteDocument::ResolveCloneForContent(int idx) const
{
    const NoteNode& note = m_lstNodes[static_cast<size_t>(idx)];
    if (!note.IsClone())
        return idx;
    const int orig = GetIdxFromID(note.strCloneOfID);
    // The ID lookup can name a slot the vector no longer has, so both bounds are tested. A clone
    // without its original falls back to its own slot, which keeps the result valid as an index.
    if (orig < 0 || orig >= static_cast<int>(m_lstNodes.size())) {
        LogMissingOriginal(note);
        return idx;
    }
    return orig;
}

void NoteDocument::FillInMemory()
{
    FormatIO_DynamicBase* dynamic = AsDynamic(m_pFormat.get());
    for (size_t i = 0; i < m_lstNodes.size(); ++i) {
        // Work is done on the original, so an original with two clones is fetched and fixed three
        // times, once for its own slot and once for each clone.
        NoteNode& note = m_lstNodes[static_cast<size_t>(ResolveCloneForContent(static_cast<int>(i)))];
        if (dynamic)
            dynamic->FetchNodeInfo(note, NODE_ALL);
        note.FixFormatting(m_pFormat.get());
    }
}

// Makes a note's contents ready for use: a dynamic format fetches the parts named by mask, then
// the formatting is fixed for every kind of format. With resolveClone the returned note is the
// original, not the clone at idx. The reference points into m_lstNodes and dies when the vector
// reallocates.
NoteNode& NoteDocument::OnNoteSelected(int idx, unsigned mask, bool resolveClone)
{
    if (idx < 0 || idx >= static_cast<int>(m_lstNodes.size())) {
        // Callers must pass a valid index; never hand out a reference past
        // the vector. The placeholder is reset on every such call.
        xLog(LOG_ERROR, "OnNoteSelected: invalid note index %d (count %d)\n", idx, static_cast<int>(m_lstNodes.size()));
        // One placeholder serves all documents, so anything written to it is lost at the next call
        // with an invalid index.
        static NoteNode s_placeholder;
        s_placeholder = NoteNode();
        return s_placeholder;
    }
    const int target = resolveClone ? ResolveCloneForContent(idx) : idx;
    NoteNode& note = m_lstNodes[static_cast<size_t>(target)];
    if (FormatIO_DynamicBase* dynamic = AsDynamic(m_pFormat.get()))
        dynamic->FetchNodeInfo(note, mask);
    note.FixFormatting(m_pFormat.get());
    return note;
}

// Counterpart of OnNoteSelected that drops a note's contents again to save memory. The current
// note is spared, and with resolveClone also a clone of it: while note 3 is current, deselecting
// its clone at 7 changes nothing. Without resolveClone, nothing is dropped while no note is
// current.
void NoteDocument::OnNoteDeselected(int idx, bool resolveClone)
{
    if (idx < 0 || idx >= static_cast<int>(m_lstNodes.size()))
        return;
    if (idx == m_nCurNote)
        return;
    if (resolveClone) {
        const NoteNode& note = m_lstNodes[static_cast<size_t>(idx)];
        if (note.IsClone()) {
            const int orig = GetIdxFromID(note.strCloneOfID);
            if (orig < 0)
                LogMissingOriginal(note);
            else if (orig == m_nCurNote)
                return;
        }
    } else if (m_nCurNote == -1) {
        return;
    }
    // Only a dynamic format can fetch the contents again later; under any other format the copy in
    // memory has to stay.
    if (AsDynamic(m_pFormat.get()))
        m_lstNodes[static_cast<size_t>(idx)].Clear(true);
}

// Adds a picture to the note passed in, which is why the method can be const. A width above 0 asks
// for scaling, and height alone does not. If decoding or encoding fails, the original bytes are
// stored unscaled and the result is still true.
bool NoteDocument::AddNotePicture(NoteNode& note, int offset, const std::string& name, const std::string& data,
                                  bool isPng, int width, int height) const
{
    PixInfo picture;
    picture.nOffset = offset;
    picture.strName = name;
    picture.bPNG = isPng;
    picture.nRowID = 0;

    std::string bytes = data;
    if (width > 0) {
        GdkPixbuf* scaled = PixInfo::LoadFromBuffer(data.data(), data.size(), width, height);
        if (scaled) {
            PixInfo encoder;
            // Adopt hands the pixbuf reference to the encoder, so no unref follows here.
            encoder.pPixbuf = PixbufRef::Adopt(scaled);
            encoder.bPNG = true;
            char* buffer = nullptr;
            size_t size = 0;
            if (encoder.SaveToBuffer(&buffer, &size, "png")) {
                bytes.assign(buffer, size);
                // The buffer is allocated by SaveToBuffer and belongs to this method once the call
                // succeeds; its bytes were copied just before.
                g_free(buffer);
            }
        }
    }

    if (FormatIO_DynamicBase* dynamic = AsDynamic(m_pFormat.get())) {
        // The format receives the bytes and strData is not filled here; without a dynamic format
        // the picture itself has to carry them. Either way this comes before Push, which puts the
        // finished entry into the list.
        dynamic->OnNodePixAdded(note, picture, bytes);
    } else {
        picture.strData = std::move(bytes);
    }
    note.EnsureDataAllocated();
    note.pData->richText.lstPictures.Push(picture);
    return true;
}

const std::string& NoteDocument::GetNoteIDAt(int idx) const
{
    // Static, so the reference returned for an invalid index stays valid. A reference to a real ID
    // lives only as long as its note stays in place; copy it before adding, moving or removing
    // notes.
    static const std::string s_empty;
    if (idx < 0 || idx >= static_cast<int>(m_lstNodes.size()))
        return s_empty;
    return m_lstNodes[static_cast<size_t>(idx)].strID;
}

// Restores the current and last note after notes have changed their positions. The caller notes
// the two IDs beforehand, for example with GetNoteIDAt, and calls this once the ID index is up to
// date. A note that is gone gives -1.
void NoteDocument::RelookupHeldIndexes(const std::string& curNoteId, const std::string& lastNoteId)
{
    auto lookup = [this](const std::string& id) {
        const int idx = GetIdxFromID(id);
        // The ID index may name a slot the vector no longer has, or (for a
        // repeated hash) another note: only a matching note counts.
        if (idx < 0 || idx >= static_cast<int>(m_lstNodes.size()) || m_lstNodes[static_cast<size_t>(idx)].strID != id)
            return -1;
        return idx;
    };
    m_nCurNote = lookup(curNoteId);
    m_nLastNote = lookup(lastNoteId);
}

// The leading :: picks the free function; without it the member would call itself without end.
void NoteDocument::GenerateUniqueNodeID(std::string& out)
{
    ::GenerateUniqueNodeID(out);
}

void NoteDocument::RegisterFileModifiedListener(void* listener)
{
    g_pFileModifiedListener = listener;
}

namespace {

struct ExtensionId {
    const char* ext;
    int id;
    bool exact;  // compared byte for byte (".MM" and ".mm" name different formats)
};

// Compared in this order; the first match wins.
constexpr ExtensionId kExtensions[] = {
    {".ztd", 2, false},   {".hzt", 1, false},       {".zte", 3, false},      {".gjots2", 4, false},
    {".xml", 5, false},   {".html", 7, false},      {".txt", 6, false},      {".MM", 8, true},
    {".kno", 10, false},  {".knt", 11, false},      {".hjt", 12, false},     {".tux", 13, false},
    {".mm", 14, true},    {".ztdb", 15, false},     {".ztde", 16, false},    {".note", 17, false},
    {".vlt", 18, false},  {".vltxml", 19, false},   {".rtf", 20, false},     {".tab", 21, false},
    {".opml", 22, false}, {".ztz", 23, false},      {".otl", 24, false},     {".htm", 7, false},
    {".palm", 25, false}, {".nbk", 26, false},      {".xmind", 27, false},   {".ndb", 28, false},
    {".csv", 29, false},  {".mmap", 31, false},     {".baskets", 32, false}, {".htmao", 33, false},
    {".leo", 34, false},  {".toodledo", 35, false}, {".phat", 36, false},    {".psi", 37, false},
    {".tex", 38, false},  {".psicsv", 39, false},   {".enex", 40, false},    {".md", 42, false},
    {".epub", 43, false}, {".ctb", 44, false},
};

// ASCII-only, so the result never depends on the locale.
bool EqualsIgnoreCase(const char* a, const char* b)
{
    // Stops at the end of the shorter string, or earlier at the first difference.
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    // True only if both strings ended together: ".htm" against ".html" leaves a terminator facing
    // 'l' and fails.
    return *a == *b;
}

}  // namespace

// Judges by the name alone and never opens the file. The result is the id from kExtensions, or -1
// for a null path, a name without a dot or an unknown extension.
int NoteDocument::GetFormatFromFileName(const char* path)
{
    if (!path)
        return -1;
    // Takes the last dot of the whole path: "a.xml.txt" is looked up as ".txt" and gives 6. For
    // "/a.b/notes" the dot lies in the folder name, and ".b/notes" matches no entry.
    const char* dot = std::strrchr(path, '.');
    if (!dot)
        return -1;
    for (const ExtensionId& entry : kExtensions) {
        // The whole extension must match, so ".mmap" is not taken for ".mm". Because both of those
        // entries are exact, ".MM" gives 8, ".mm" gives 14 and ".Mm" gives -1.
        const bool match = entry.exact ? std::strcmp(dot, entry.ext) == 0 : EqualsIgnoreCase(dot, entry.ext);
        if (match)
            return entry.id;
    }
    return -1;
}
