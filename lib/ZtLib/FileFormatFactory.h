// The registry from format id to the function that creates a format object.
// The server registers its formats at start-up; NoteDocument::Load and Save
// create format objects only through it.
// Thread-safety: filled once at start-up before any document is loaded, then
// only read; reads may come from any thread (a lock guards the map, so late
// registration is safe too).
#pragma once

#include <mutex>
#include <unordered_map>

class FormatIO_Base;

class FileFormatFactory
{
public:
    // Creates a new format object that the caller owns and deletes.
    using Creator = FormatIO_Base* (*)();

    // The process-wide factory, created on first use and never destroyed, so
    // objects destroyed at exit may still use it.
    static FileFormatFactory& Get();

    // Adds the creator for id, or replaces the one registered for it. A null
    // creator removes the registration.
    void Register(int id, Creator creator);
    // A new format object of that id; null when none is registered (or the
    // creator returned none).
    FormatIO_Base* CreateFileFormat(int id) const;
    // A creator is registered for id.
    bool IsRegistered(int id) const;

    FileFormatFactory() = default;
    FileFormatFactory(const FileFormatFactory&) = delete;
    FileFormatFactory& operator=(const FileFormatFactory&) = delete;

private:
    mutable std::mutex m_mutex;
    std::unordered_map<int, Creator> m_mapCreators;
};
