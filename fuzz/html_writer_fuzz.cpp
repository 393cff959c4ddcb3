// Whatever HTML a client sends, the server renders what it read back through
// the writer: arbitrary bytes are read (native reader), the document is
// written whole, read again and written again. Every write must succeed and
// the second reading must hold as many notes as the first. (The bytes of
// the two writes may differ: markup the format places mis-nested, such as
// an anchor at the end of a link, reads back differently.) Each note's HTML
// rendering must not fail either.
#include "formats/FormatIOHtml.h"

#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string WriteAll(NoteDocument& doc)
{
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, std::vector<std::string>(), SEL_ALL, -1, false, -1);
    FormatIO_HTML writer;
    std::string out;
    if (writer.SaveToString(out, doc, walker) != SAVE_OK)
        abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string html(reinterpret_cast<const char*>(data), size);
    NoteDocument doc;
    FormatIO_HTML reader;
    if (reader.LoadFromString(html, doc) != LOAD_OK)
        return 0;
    for (int i = 0; i < doc.GetNodeCount(); ++i)
        RichText2Html(doc.GetNodeByIdx(i), true);
    const std::string first = WriteAll(doc);

    NoteDocument again;
    FormatIO_HTML reader2;
    if (reader2.LoadFromString(first, again) != LOAD_OK)
        abort();
    if (again.GetNodeCount() != doc.GetNodeCount())
        abort();
    const std::string second = WriteAll(again);
    NoteDocument third;
    FormatIO_HTML reader3;
    if (reader3.LoadFromString(second, third) != LOAD_OK || third.GetNodeCount() != doc.GetNodeCount())
        abort();
    return 0;
}
