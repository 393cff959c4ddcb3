// Settings files; see IniFile.h.
#include "IniFile.h"

#include "EnumDirectory.h"
#include "File64.h"
#include "FilePath.h"
#include "logger.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

// Shared settings object. Its path is empty until Load is called, and Save refuses to run before
// that.
IniFile g_objIni;

namespace {

// ReadLine buffer: a line gives at most 3999 bytes; longer ones come in pieces.
constexpr int kLineBuffer = 4000;

// Folds only ASCII A to Z, so the order does not depend on the locale. Bytes are compared
// unsigned, which puts non-ASCII bytes after the ASCII ones. If one name is the start of the
// other, the shorter comes first: "View" before "Views".
int CompareNoCase(const std::string& a, const std::string& b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

// Used for sorting only; lookups compare names exactly. "View" and "view" are thus two sections
// that count as equal here, and their order after the sort is not fixed.
bool IniFile::IniSortComparator::operator()(const IniSection& a, const IniSection& b) const
{
    return CompareNoCase(a.name, b.name) < 0;
}

IniFile::IniFile() : m_bModified(false)
{
}

// Replaces the current contents. The old sections are dropped before the file is opened, so a
// false result leaves the object empty. Malformed lines are skipped and do not change the result.
bool IniFile::Load(const std::string& path)
{
    m_bModified = false;
    m_lstSections.clear();
    // Stored before anything can fail, so Save can create a file that did not exist yet. It stays
    // the main path even when the backup is the one read.
    m_strPath = path;

    std::string source = path;
    std::string backup = path + ".bak";
    // The backup is read only when the main file is missing or has 0 bytes; a main file with any
    // content wins.
    if (File64::PathExists(backup) && (!File64::PathExists(path) || File64::FileSize(path) == 0))
        source = backup;

    File64 file;
    if (!file.Open(source, F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING))
        return false;

    char line[kLineBuffer];
    std::string section;
    int lineNo = 0;
    while (!file.IsEOF()) {
        int len = file.ReadLine(line, sizeof(line));
        if (len < 0)
            break;
        lineNo++;
        if (len == 0)
            continue;
        if (line[0] == '[') {
            const char* close = std::strchr(line, ']');
            if (close) {
                // For "[View]" the bracket closes at offset 5, so 5 - 0 - 1 = 4 characters are
                // taken. Text after the first ']' is ignored, and a line without one leaves the
                // current section unchanged.
                section.assign(line + 1, static_cast<size_t>(close - line - 1));
                AddSection(section);
            }
            continue;
        }
        // The first '=' splits the line: "a=b=c" gives key "a" and value "b=c". Spaces around it
        // are not trimmed and belong to the key or value.
        const char* eq = std::strchr(line, '=');
        if (!eq || eq == line) {
            xLog(LOG_INFO, "Load: Error - .ini file line %d seems invalid (neither section nor value line)\n", lineNo);
        } else if (section.empty()) {
            xLog(LOG_INFO, "Load: Error - .ini file line %d seems invalid (value line before section line)\n", lineNo);
        } else {
            // Going through SetValue merges repeated sections, and for a repeated key the last
            // line wins.
            SetValue(section, std::string(line, static_cast<size_t>(eq - line)), std::string(eq + 1));
        }
    }
    return true;
}

bool IniFile::WriteSections(File64& file)
{
    // Lines are written whole, however long: a line cut to a buffer would
    // lose its line feed and merge with the next one.
    std::string text;
    for (const IniSection& sec : m_lstSections) {
        text = "[" + sec.name + "]\n";
        for (const IniKey& key : sec.keys)
            text += key.name + "=" + key.value + "\n";
        text += "\n";
        // A short write counts as a failure, so Save discards the partial file.
        if (file.Write(text.data(), text.size()) != static_cast<int64_t>(text.size()))
            return false;
    }
    return true;
}

// Copies the current file to ".bak", writes the sections to ".part" and renames that over the
// settings file. The order matters: the old file is replaced only by a completely written one, and
// Load can fall back on the backup.
bool IniFile::Save()
{
    m_bModified = false;
    if (m_strPath.empty()) {
        xLog(LOG_WARNING, "Save: Error - .ini file has no path (never loaded)\n");
        return false;
    }
    std::string folder = GetParentDir(m_strPath, '/');
    EnsureNotTerminated(folder);
    if (!folder.empty())
        EnsureDirExists(folder);

    // On a first save there is nothing to copy. If the copy fails, Save stops here with the
    // settings file still untouched.
    if (File64::PathExists(m_strPath) && !copy_file(m_strPath, m_strPath + ".bak"))
        return false;

    std::string part = m_strPath + ".part";
    File64::DeleteFileA(part);
    File64 file;
    // Truncating: should a stale ".part" survive the removal, its tail must
    // not end up behind the new contents.
    if (!file.Open(part, F64_WRITE | F64_CREATE))
        return false;

    // Sorts the list itself, not a copy, so section iterators taken earlier no longer point at the
    // same sections. Keys keep the order in which they were added.
    std::sort(m_lstSections.begin(), m_lstSections.end(), IniSortComparator());

    // Every byte must be on the device before the rename makes it the
    // settings file; any failure on the way leaves the old file alone.
    bool ok = WriteSections(file) && file.Flush();
    // Closed on the failure path too, because Windows may refuse to rename or delete a file that
    // is still open.
    if (!file.Close())
        ok = false;
    if (!ok) {
        File64::DeleteFileA(part);
        return false;
    }
    if (!File64::RenameOver(part, m_strPath)) {
        if (File64::PathExists(part)) {
            xLog(LOG_INFO, "Save: Error - .ini file rename operation failed\n");
            File64::DeleteFileA(part);
        }
        return false;
    }
    return true;
}

bool IniFile::ClearAll()
{
    // The path is kept, so a later Save still goes to the same file.
    m_lstSections.clear();
    m_bModified = true;
    return true;
}

// On a miss the iterator is end() and must not be dereferenced. Adding, removing or sorting
// sections can invalidate it, so look it up again afterwards.
bool IniFile::FindSection(SectionIterator& it, const std::string& name)
{
    it = std::find_if(m_lstSections.begin(), m_lstSections.end(), [&](const IniSection& s) { return s.name == name; });
    return it != m_lstSections.end();
}

bool IniFile::SectionExists(const std::string& name)
{
    SectionIterator it;
    return FindSection(it, name);
}

// On false, kit must not be used: it is unset when the section is missing and the end of the key
// list when only the key is.
bool IniFile::FindKey(SectionIterator& sit, KeyIterator& kit, const std::string& section, const std::string& key)
{
    if (!FindSection(sit, section))
        return false;
    kit = std::find_if(sit->keys.begin(), sit->keys.end(), [&](const IniKey& k) { return k.name == key; });
    return kit != sit->keys.end();
}

bool IniFile::KeyExists(const std::string& section, const std::string& key)
{
    SectionIterator sit;
    KeyIterator kit;
    return FindKey(sit, kit, section, key);
}

bool IniFile::AddSection(const std::string& name)
{
    // An existing section is left as it is and does not set the modified flag.
    if (!SectionExists(name)) {
        m_lstSections.push_back(IniSection{name, {}});
        m_bModified = true;
    }
    return true;
}

bool IniFile::SetValue(const std::string& section, const std::string& key, const std::string& value)
{
    SectionIterator sit;
    KeyIterator kit;
    if (FindKey(sit, kit, section, key)) {
        kit->value = value;
    } else {
        if (!FindSection(sit, section)) {
            AddSection(section);
            // Appending may move the list's storage, so the iterator is taken again; the new
            // section is the last one.
            sit = m_lstSections.end() - 1;
        }
        sit->keys.push_back(IniKey{key, value});
    }
    // Set even when the new value equals the old one.
    m_bModified = true;
    return true;
}

bool IniFile::SetValue(const std::string& section, const std::string& key, const char* value)
{
    // Null is stored as empty text, since a std::string must not be built from a null pointer.
    return SetValue(section, key, std::string(value ? value : ""));
}

bool IniFile::SetValue(const std::string& section, const std::string& key, int value)
{
    return SetValue(section, key, std::to_string(value));
}

bool IniFile::SetValue(const std::string& section, const std::string& key, unsigned int value)
{
    return SetValue(section, key, std::to_string(value));
}

bool IniFile::GetValue(const std::string& section, const std::string& key, std::string& value, const char* defValue)
{
    SectionIterator sit;
    KeyIterator kit;
    if (FindKey(sit, kit, section, key)) {
        value = kit->value;
        return true;
    }
    // The output is set on a miss too, with a null default giving empty text; the result tells a
    // stored value from the default.
    value = defValue ? defValue : "";
    return false;
}

bool IniFile::GetValue(const std::string& section, const std::string& key, int& value, int defValue)
{
    SectionIterator sit;
    KeyIterator kit;
    if (FindKey(sit, kit, section, key)) {
        // The default covers only a missing key. Text that does not start with a number gives 0
        // and "12px" gives 12, both with a true result.
        value = std::atoi(kit->value.c_str());
        return true;
    }
    value = defValue;
    return false;
}

bool IniFile::GetValue(const std::string& section, const std::string& key, unsigned int& value, int defValue)
{
    int v = 0;
    bool found = GetValue(section, key, v, defValue);
    // A negative number wraps: -1 becomes 4294967295 with a 32-bit int.
    value = static_cast<unsigned int>(v);
    return found;
}

bool IniFile::GetValue(const std::string& section, const std::string& key, unsigned short& value, int defValue)
{
    int v = 0;
    bool found = GetValue(section, key, v, defValue);
    // Keeps the low 16 bits: 65537 becomes 1 and -1 becomes 65535.
    value = static_cast<unsigned short>(v & 0xFFFF);
    return found;
}

bool IniFile::GetValue(const std::string& section, const std::string& key, bool& value, bool defValue)
{
    int v = 0;
    bool found = GetValue(section, key, v, defValue ? 1 : 0);
    // Only numbers above 0 are true. A stored word such as "true" reads as false, because atoi
    // turns it into 0.
    value = found ? v > 0 : defValue;
    return found;
}

void IniFile::RemoveKey(const std::string& section, const std::string& key)
{
    SectionIterator sit;
    KeyIterator kit;
    // A missing key is ignored. The section stays even without keys, and Save then writes just its
    // header.
    if (FindKey(sit, kit, section, key))
        sit->keys.erase(kit);
}

void IniFile::RemoveSection(const std::string& name)
{
    SectionIterator it;
    // The keys go with their section; an unknown name changes nothing.
    if (FindSection(it, name))
        m_lstSections.erase(it);
}
