// Format factory.
#include "FileFormatFactory.h"

#include "logger.h"

// Maps format ids to creator functions behind one mutex: Register changes the map, and
// CreateFileFormat copies the pointer out before calling it.
FileFormatFactory& FileFormatFactory::Get()
{
    static FileFormatFactory* const s_factory = new FileFormatFactory;
    return *s_factory;
}

void FileFormatFactory::Register(int id, Creator creator)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (creator)
        m_mapCreators[id] = creator;
    else
        m_mapCreators.erase(id);
}

FormatIO_Base* FileFormatFactory::CreateFileFormat(int id) const
{
    Creator creator = nullptr;
    {
        // The lock ends with this block, so a creator runs unlocked and may call the factory
        // itself; this mutex is not recursive and would deadlock otherwise.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_mapCreators.find(id);
        if (it != m_mapCreators.end())
            creator = it->second;
    }
    if (!creator) {
        xLog(LOG_DEBUG, "No document format registered for id %d\n", id);
        return nullptr;
    }
    return creator();
}

bool FileFormatFactory::IsRegistered(int id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mapCreators.count(id) != 0;
}
