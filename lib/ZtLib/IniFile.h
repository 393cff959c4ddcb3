// IniFile: one settings file held in memory as named sections of named string
// values. The file syntax is section lines ("[name]") and key lines split at
// the first "=", with no trimming and no comments. Loading falls back to the
// ".bak" copy when the file is missing or empty; saving copies the old file
// to ".bak", writes the new contents to ".part", flushes and syncs it, and
// renames it over the file, so a crash at any point leaves the old or the new
// contents readable. Files are created 0600, their folder 0700.
// Thread-safety: none; one object is used by one thread.
#pragma once

#include <string>
#include <vector>

class IniFile
{
public:
    struct IniKey {
        std::string name;
        std::string value;
    };
    struct IniSection {
        std::string name;
        std::vector<IniKey> keys;
    };
    typedef std::vector<IniSection>::iterator SectionIterator;
    typedef std::vector<IniKey>::iterator KeyIterator;

    // Orders sections by name, ASCII letter case ignored; used by Save.
    struct IniSortComparator {
        bool operator()(const IniSection& a, const IniSection& b) const;
    };

    IniFile();

    // Replaces the contents with those of `path` (or of `path`.bak when the
    // file is missing or empty and the copy exists) and remembers `path`.
    // False, with no sections, when the source cannot be opened; invalid
    // lines are skipped (logged at level 4).
    bool Load(const std::string& path);
    // Writes the sections, sorted by name, to the path of the last Load,
    // crash-safe through ".bak" and ".part". False when the ".bak" copy, the
    // ".part" file, a write, the flush, the rename or the folder sync fails;
    // the old file then stays in place.
    bool Save();

    // Removes every section; true.
    bool ClearAll();
    // The section named `name` (exact match), or end(); false when missing.
    bool FindSection(SectionIterator& it, const std::string& name);
    bool SectionExists(const std::string& name);
    // False when the section or the key is missing.
    bool FindKey(SectionIterator& sit, KeyIterator& kit, const std::string& section, const std::string& key);
    bool KeyExists(const std::string& section, const std::string& key);
    // Appends an empty section unless one of that name exists; true.
    bool AddSection(const std::string& name);

    // Sets a value, adding the section and key when missing; true.
    bool SetValue(const std::string& section, const std::string& key, const std::string& value);
    bool SetValue(const std::string& section, const std::string& key, const char* value);
    bool SetValue(const std::string& section, const std::string& key, int value);
    bool SetValue(const std::string& section, const std::string& key, unsigned int value);

    // The stored value, or the default when the section or key is missing;
    // the result says whether the key was found. Numbers are read with atoi;
    // a bool is true when that number is above 0.
    bool GetValue(const std::string& section, const std::string& key, std::string& value, const char* defValue);
    bool GetValue(const std::string& section, const std::string& key, int& value, int defValue);
    bool GetValue(const std::string& section, const std::string& key, unsigned int& value, int defValue);
    bool GetValue(const std::string& section, const std::string& key, unsigned short& value, int defValue);
    bool GetValue(const std::string& section, const std::string& key, bool& value, bool defValue);

    // Remove the item when present (order of the others kept).
    void RemoveKey(const std::string& section, const std::string& key);
    void RemoveSection(const std::string& name);

    const std::vector<IniSection>& GetSections() const { return m_lstSections; }
    const std::string& GetPath() const { return m_strPath; }

private:
    bool WriteSections(class File64& file);

    std::vector<IniSection> m_lstSections;
    std::string m_strPath;
    bool m_bModified;
};

// The program's settings file, one per process and defined here once for
// the programs that share code reading it; ServerConfig.h and GuiGlobals.h
// say which file each program holds and when it is read or saved.
extern IniFile g_objIni;
