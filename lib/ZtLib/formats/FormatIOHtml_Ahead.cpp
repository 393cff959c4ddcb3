// Notes of a native save made ahead on helper threads (see the header).

#include "formats/FormatIOHtml_Ahead.h"

#include "DocumentIterator.h"
#include "IOProcess.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "PixInfo.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOHtml_BlockCache.h"
#include "logger.h"

#include <atomic>
#include <new>

namespace {

// Beyond this many threads the notes' memory, not the processor, sets the
// pace.
constexpr int kMaxHelpers = 7;

std::atomic<int> s_nMinNotes{256};

}  // namespace

// The vectors are declared after the crew and so destroyed before it; the wait in Finish keeps
// helpers from using them by then. The writer must still exist here, since Finish adds to its
// counts.
NoteWriteAhead::~NoteWriteAhead()
{
    Finish();
}

int NoteWriteAhead::SetMinNotes(int notes)
{
    return s_nMinNotes.exchange(notes);
}

bool NoteWriteAhead::Start(FormatIO_HTML& writer, NoteDocument& doc, const RecursiveTreeWalker& walker, bool isExport)
{
    if (m_pCrew || !writer.CanWriteNotesAhead() || isExport || walker.GetSelType() != SEL_ALL ||
        (writer.m_nFlags & HTML_FLAG_PLAIN) || (writer.m_nOptions & HTML_OPT_TREE_ONLY) ||
        (doc.m_pFormat && doc.m_pFormat->IsDynamic()))
        return false;
    const size_t count = doc.GetNodeList().size();
    // A negative threshold counts as 0, and the separate test for 0 notes still keeps an empty
    // document from starting threads.
    if (count == 0 || count < static_cast<size_t>(std::max(s_nMinNotes.load(), 0)))
        return false;
    const int helpers = WorkCrew::SuggestedHelpers(kMaxHelpers);
    if (helpers == 0)
        return false;
    m_pCrew = std::make_unique<WorkCrew>(helpers);
    // The crew can end up without helpers; dropping it makes GetCrew return null, which callers
    // read as not started.
    if (m_pCrew->GetHelperCount() == 0) {
        m_pCrew.reset();
        return false;
    }
    m_pWriter = &writer;
    m_pDoc = &doc;
    // The extra member is the saving thread, which makes notes as well: 3 helpers need 4 writers
    // and 4 walkers, indexed by member number.
    const int members = m_pCrew->GetHelperCount() + 1;
    for (int member = 0; member < members; ++member) {
        // The settings are copied once, so later changes to the saving writer do not reach these.
        // The block fields must match for a kept block to be reused or serialised just as the
        // saving writer would do it.
        auto helper = std::make_unique<FormatIO_HTML>();
        helper->m_pDoc = &doc;
        helper->m_bProgress = false;
        helper->m_strFileName = writer.m_strFileName;
        helper->m_nFlags = writer.m_nFlags;
        helper->m_nOptions = writer.m_nOptions;
        helper->m_bReuseNoteBlocks = writer.m_bReuseNoteBlocks;
        helper->m_bBlockWalk = writer.m_bBlockWalk;
        helper->m_nBlockContext = writer.m_nBlockContext;
        helper->m_nBlockFolders = writer.m_nBlockFolders;
        m_vecWriters.push_back(std::move(helper));
        m_vecWalkers.push_back(walker);
    }
    m_vecNotes.assign(count, tNote());
    // One char per note, not vector<bool>, whose neighbouring flags share a word: threads marking
    // different notes must not write the same memory. Neither vector is resized after this.
    m_vecMade.assign(count, 0);
    m_bStarted = true;
    return true;
}

bool NoteWriteAhead::MakeOne(int member, int index)
{
    if (!m_bStarted || index < 0 || static_cast<size_t>(index) >= m_vecMade.size() || member < 0 ||
        static_cast<size_t>(member) >= m_vecWriters.size())
        return false;
    if (!Make(*m_vecWriters[static_cast<size_t>(member)], member, static_cast<size_t>(index)))
        return false;
    // Marked only after success, so a note that was refused or ran out of memory stays unmade for
    // Take.
    m_vecMade[static_cast<size_t>(index)] = 1;
    m_nMadeAhead++;
    return true;
}

void NoteWriteAhead::Finish()
{
    if (!m_bStarted)
        return;
    if (m_pCrew)
        m_pCrew->Wait();
    // Counts are moved, not copied, so a repeated call adds nothing: after 300 notes the first
    // call adds 300 and the one from the destructor 0.
    m_pWriter->m_nNotesMadeAhead += m_nMadeAhead.exchange(0);
    for (const auto& helper : m_vecWriters) {
        m_pWriter->m_nBlocksReused += helper->m_nBlocksReused;
        m_pWriter->m_nBlocksSerialised += helper->m_nBlocksSerialised;
        m_pWriter->m_nAttachmentCount += helper->m_nAttachmentCount;
        helper->m_nBlocksReused = helper->m_nBlocksSerialised = helper->m_nAttachmentCount = 0;
    }
}

bool NoteWriteAhead::IsMade(int index) const
{
    return m_bStarted && index >= 0 && static_cast<size_t>(index) < m_vecMade.size() &&
           m_vecMade[static_cast<size_t>(index)];
}

bool NoteWriteAhead::Take(int index, tNote& out)
{
    if (!IsMade(index))
        return false;
    // Clearing the mark makes a second Take of the same index return false instead of handing out
    // a moved-from note.
    m_vecMade[static_cast<size_t>(index)] = 0;
    out = std::move(m_vecNotes[static_cast<size_t>(index)]);
    return true;
}

void NoteWriteAhead::Put(int index, tNote&& note)
{
    if (!m_bStarted || index < 0 || static_cast<size_t>(index) >= m_vecMade.size())
        return;
    // Replaces whatever an unsuccessful Make left in the slot. Notes stored this way are not
    // counted as made ahead.
    m_vecNotes[static_cast<size_t>(index)] = std::move(note);
    m_vecMade[static_cast<size_t>(index)] = 1;
}

bool NoteWriteAhead::CanMake(const NoteNode& note)
{
    if (note.IsClone() || note.nIconType == -3)
        return false;
    // A single picture without encoded bytes rules out the whole note; a note without a data
    // record passes.
    if (note.pData)
        for (const PixInfo& picture : note.pData->richText.lstPictures)
            if (picture.strData.empty())
                return false;
    return true;
}

bool NoteWriteAhead::Make(FormatIO_HTML& helper, int member, size_t index)
{
    NoteNode& note = m_pDoc->GetNodeByIdx(index);
    if (!CanMake(note))
        return false;
    // What the saving thread would do for the note; the title line takes
    // neither level nor style sheet.
    DocumentIterator it(*m_pDoc);
    IOProcess unused(IOLayerBase::MODE_WRITE);
    // Filled in place, so a failed attempt may leave partial content here; it stays unreachable
    // because MakeOne does not mark it. A note made without a block counts as failed too.
    tNote& made = m_vecNotes[index];
    return helper.MakeNote(it, unused, m_vecWalkers[static_cast<size_t>(member)], static_cast<int>(index), false, false,
                           false, 0, made) &&
           made.block != nullptr;
}
