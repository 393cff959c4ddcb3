// Helpers of the document container tests (.zte, .ztz): a small document
// with a nested tree, formatting, a link, a picture and an attachment; its
// native HTML text; a comparable summary of a loaded document; and the
// independent Python implementation of the containers
// (tests/formats/container_peer.py, run with ZT_PYTHON).
// Thread-safety: each call stands alone (the peer is a child process).
#pragma once

#include <string>
#include <vector>

class NoteDocument;

// Fills doc (empty on entry) with the fixture notes.
void BuildContainerDoc(NoteDocument& doc);
// The native HTML text the writer makes of the whole document.
std::string RenderNativeHtml(NoteDocument& doc);
// Tree outline, then per note in index order: title, text, counts of
// formatting tags, links, pictures and attachments.
std::string DocSummary(const NoteDocument& doc);

// True when ZT_PYTHON has python3-cryptography with Blowfish.
bool ContainerPeerAvailable();
// Runs container_peer.py with args and input on stdin; false when it fails.
bool RunContainerPeer(const std::vector<std::string>& args, const std::string& input, std::string& output);
