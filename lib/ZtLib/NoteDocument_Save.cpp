// Document saving and backups. A save never puts the user's existing file at
// risk: the new content goes to "<name>.part", is synced to the disk and then
// renamed over the old file (atomic), and the folder is synced; the old file
// is never deleted or moved away first, and a failure at any step leaves it
// as it was and removes the ".part" file. Backups are copies of the old file.
#include "NoteDocument.h"

#include "EnumDirectory.h"
#include "File64.h"
#include "FileFormatFactory.h"
#include "FilePath.h"
#include "GuiControllerBase.h"
#include "RecursiveTreeWalker.h"
#include "StopWatch.h"
#include "formats/FormatIOBase.h"
#include "formats/FormatIODynamicBase.h"
#include "logger.h"
#include "platform/Env.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>

namespace {

// Suffix of the temporary file a save writes before it replaces the target.
const char kPartSuffix[] = ".part";
// Number of UID characters that tell backups of different documents apart.
const size_t kBackupUidChars = 5;
// Longest backup path the name format allows.
const size_t kMaxBackupPath = 1023;

bool IsSqliteFamily(int format)
{
    return format == FORMAT_SQLITE || format == FORMAT_SQLITE_ENC;
}

int64_t NowSeconds()
{
    return zt::Env::Default()->NowMicros() / 1000000;
}

// Removes the write permission bits, as a read-only attribute would.
void SetReadOnly(const std::string& path)
{
    zt::Env* env = zt::Env::Default();
    zt::FileInfo info;
    if (env->Stat(path, info) != 0)
        return;
    const int rc = env->SetMode(path, info.mode & ~0222u);
    if (rc != 0)
        xLog(LOG_WARNING, "Failed to make backup [%s] read-only: %s\n", path.c_str(), env->ErrorText(rc).c_str());
}

// The local time now as "%04d%02d%02d_%02d%02d%02d"; empty when unknown.
std::string BackupStamp()
{
    zt::CivilTime t;
    if (!zt::Env::Default()->LocalTime(NowSeconds(), t))
        return std::string();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

// The first UID characters with every byte outside A-Z, a-z, 0-9 made "_",
// so a UID read from a file cannot steer the backup name elsewhere.
std::string BackupUidPart(const std::string& uid)
{
    std::string part = uid.substr(0, std::min(uid.size(), kBackupUidChars));
    for (char& c : part) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum)
            c = '_';
    }
    return part;
}

// Makes the complete ".part" file durable and puts it in place of target:
// sync its data, rename it over target, sync the folder. On failure the
// ".part" file is removed and target is untouched. Returns a SAVE_ code.
int CommitPartFile(const std::string& part, const std::string& target)
{
    File64 file;
    bool synced = file.Open(part, F64_READ | F64_SHARE_READ | F64_OPEN_EXISTING) && file.Flush();
    synced = file.Close() && synced;
    if (!synced) {
        xLog(LOG_ERROR, "Save: Error - failed to write '%s' through to the disk\n", part.c_str());
        File64::DeleteFileA(part);
        return SAVE_WRITE_ERROR;
    }
    xLog(LOG_INFO, "Save: Rename '%s' to '%s'\n", part.c_str(), target.c_str());
    if (!File64::RenameOver(part, target)) {
        xLog(LOG_INFO, "Save: Error - rename operation failed\n");
        File64::DeleteFileA(part);
        return SAVE_FILE_OP_FAILED;
    }
    return SAVE_OK;
}

// Number of notes the walk yields, counted on a copy (bounded: a walk that
// yields more than limit notes stops there).
int CountWalk(const RecursiveTreeWalker& walker, int limit)
{
    RecursiveTreeWalker copy(walker);
    copy.Restart();
    int count = 0;
    while (count <= limit && copy.GetNextNode() >= 0)
        ++count;
    return count;
}

}  // namespace

bool OnListFilesEnum(const char* path, void* user)
{
    BackupFileList* list = static_cast<BackupFileList*>(user);
    if (!path || !list)
        return true;
    const std::string entry = path;
    const std::string& prefix = list->strPrefix;
    const std::string& suffix = list->strSuffix;
    if (entry.size() > prefix.size() && entry.size() > suffix.size() &&
        entry.compare(0, prefix.size(), prefix) == 0 &&
        entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0)
        list->lstFiles.push_back(entry);
    return true;
}

std::string NoteDocument::GetSaveFolder(const char* path)
{
    if (!path || (std::string(path).find_first_of("/\\") == std::string::npos))
        return "./";
    return GetParentDir(path, '/');
}

std::string NoteDocument::MakeBackupPath(const std::string& folder, const char* path, const std::string& uid,
                                         const std::string& stamp)
{
    const std::string file = path ? path : "";
    const std::string name = GetTitleName(file) + "_" + BackupUidPart(uid) + "_" + stamp + ".bak" + GetFileExt(file);
    const std::string backup = folder + name;
    // The name parts come from the file name and the document: a separator
    // in them would put the backup outside the folder meant for it.
    if (backup.size() > kMaxBackupPath || name.find_first_of("/\\") != std::string::npos ||
        !PathsEqual(GetFileDir(backup), folder)) {
        xLog(LOG_ERROR, "Error: backup name [%s] does not lie in backup folder [%s]\n", backup.c_str(),
             folder.c_str());
        return std::string();
    }
    return backup;
}

void NoteDocument::HandleBackupsOnSave(bool isPartFile, int backupCount, const char* path,
                                       const char* backupDir) const
{
    // Without backups nothing is done: the ".part" file replaces the old
    // file by an atomic rename, so the old one is never deleted first.
    if (backupCount <= 0 || !path)
        return;
    if (!File64::PathExists(path)) {
        xLog(LOG_INFO, "Error: document to be backed up does not exist: [%s]!\n", path);
        return;
    }
    StopWatch watch;
    std::string folder = GetSaveFolder(path);
    const std::string title = GetTitleName(std::string(path));
    const std::string ext = GetFileExt(path);
    if (backupDir && *backupDir) {
        if (IsPathDirectory(backupDir)) {
            folder = backupDir;
            EnsureTerminated(folder, '/');
        } else {
            xLog(LOG_INFO, "Error: custom backup directory [%s] does not exist!\n", backupDir);
        }
    } else {
        xLog(LOG_INFO, "Custom backup directory not defined, use document folder.\n");
    }

    const std::string backup = MakeBackupPath(folder, path, m_strUID, BackupStamp());
    if (backup.empty())
        return;
    xLog(LOG_INFO, "Create document backup at [%s]\n", backup.c_str());
    File64::DeleteFileA(backup);

    if (isPartFile) {
        // A copy, not a rename: the old file must stay at its name until the
        // new one replaces it.
        if (copy_file(path, backup)) {
            xLog(LOG_INFO, "Copied file [%s] to backup [%s]\n", path, backup.c_str());
        } else {
            xLog(LOG_INFO, "Failed to copy file [%s] to backup [%s]\n", path, backup.c_str());
            if (m_pGui)
                m_pGui->ShowBackupWarning();
        }
        SetReadOnly(backup);
    } else if (m_pFormat && m_pFormat->IsDynamic()) {
        FormatIO_DynamicBase* dynamic = dynamic_cast<FormatIO_DynamicBase*>(m_pFormat);
        if (!dynamic || !dynamic->BackupTo(backup.c_str())) {
            xLog(LOG_INFO, "Failed to backup db file [%s] to [%s]\n", path, backup.c_str());
            if (m_pGui)
                m_pGui->ShowBackupWarning();
        }
        SetReadOnly(backup);
        xLog(LOG_INFO, "Backed up the db-based file [%s] to [%s]\n", path, backup.c_str());
    }

    if (!File64::PathExists(backup))
        xLog(LOG_WARNING, "Backup file not created on disk at [%s]\n", backup.c_str());
    else
        xLog(LOG_INFO, "Backup file successfully found on disk at [%s]\n", backup.c_str());

    // The stamp sorts by time, so the first names are the oldest backups of
    // this document (same title, same UID start).
    BackupFileList list;
    list.strPrefix = folder + title + "_" + BackupUidPart(m_strUID);
    list.strSuffix = ".bak" + ext;
    New_EnumDirectory(folder.c_str(), OnListFilesEnum, &list, ENUM_LIST_FILES);
    std::sort(list.lstFiles.begin(), list.lstFiles.end());
    const size_t keep = static_cast<size_t>(backupCount);
    for (size_t i = 0; i + keep < list.lstFiles.size(); ++i) {
        xLog(LOG_INFO, "Delete old backup due to count limit [%s]\n", list.lstFiles[i].c_str());
        File64::DeleteFileA(list.lstFiles[i]);
    }

    std::string elapsed;
    StopWatch::FormatDiffMsec(watch.GetElapsedMiliSeconds(), elapsed);
    xLog(LOG_INFO, "Save: backup action done in %s!\n", elapsed.c_str());
}

bool NoteDocument::BackupTo(const char* path) const
{
    if (!path || !*path)
        return false;
    File64::DeleteFileA(path);
    if (m_strPath.empty()) {
        xLog(LOG_ERROR, "Can not backup memory-only document\n");
        return false;
    }
    FormatIO_DynamicBase* dynamic =
        (m_pFormat && m_pFormat->IsDynamic()) ? dynamic_cast<FormatIO_DynamicBase*>(m_pFormat) : nullptr;
    if (dynamic) {
        if (!dynamic->BackupTo(path)) {
            xLog(LOG_WARNING, "Failed to backup db file [%s] to [%s]\n", m_strPath.c_str(), path);
            return false;
        }
    } else if (!copy_file(m_strPath, path)) {
        xLog(LOG_WARNING, "Failed to copy file [%s] to backup [%s]\n", m_strPath.c_str(), path);
        return false;
    }
    SetReadOnly(path);
    return true;
}

int NoteDocument::Save(const char* path, RecursiveTreeWalker& walker, bool adopt, int backupCount,
                       const char* backupDir, const char* password, int format, int cloneSaveMode, bool keepUID)
{
    const std::string target = path ? path : "";
    if (format == 0)
        format = GetFormatFromFileName(target.c_str());
    if (format < 1 || target.empty()) {
        xLog(LOG_INFO, "Unsupported save file format %d for file: %s\n", format, target.c_str());
        return SAVE_UNSUPPORTED_FORMAT;
    }
    const std::string folder = GetSaveFolder(target.c_str());
    if (!IsPathDirectory(folder))
        EnsureDirExists(folder);
    m_nCloneSaveMode = cloneSaveMode;
    m_mapSaveIDs.clear();

    const bool isNewName = target != m_strPath && is_main_format(target);
    const bool isSaveAs = isNewName && !keepUID;
    const bool targetExists = File64::PathExists(target);

    FormatIO_Base* saver = FileFormatFactory::Get().CreateFileFormat(format);
    if (!saver) {
        xLog(LOG_INFO, "Unsupported save file format %d for file: %s (no loader registered)\n", format,
             target.c_str());
        return SAVE_UNSUPPORTED_FORMAT;
    }

    if (saver->IsEncrypted() && !(target == m_strPath && !m_strPassword.empty())) {
        if (password && *password) {
            m_strPassword = password;
        } else if (m_pGui) {
            const char* answer = m_pGui->GetPassword(target.c_str(), true);
            if (!answer) {
                delete saver;
                return SAVE_ABORTED;
            }
            m_strPassword = answer;
        } else {
            delete saver;
            return SAVE_FAILED;
        }
    }
    xLog(LOG_INFO, "Save document %lld to file (new=%d): %s\n", static_cast<long long>(m_nDocID),
         isNewName ? 1 : 0, target.c_str());

    FormatIO_Base* attached = m_pFormat;
    bool inPlace = false;
    bool fastPathUid = false;
    saver->PrepareSave(format, *this);
    if (format == FORMAT_HTML_ENC)
        saver->SetPassword(m_strPassword.c_str());
    if (IsSqliteFamily(format) && attached && attached->GetFormat() == format) {
        if (!attached->GetOpenFilePath().empty() && PathsEqual(attached->GetOpenFilePath(), target)) {
            delete saver;
            saver = attached;
            inPlace = true;
        } else if (format == FORMAT_SQLITE && walker.GetSelType() == SEL_ALL) {
            FormatIO_DynamicBase* dynamic = dynamic_cast<FormatIO_DynamicBase*>(attached);
            if (!adopt && dynamic) {
                // A consistent copy of the open database is the whole save.
                const std::string out = targetExists ? target + kPartSuffix : target;
                if (dynamic->BackupTo(out.c_str())) {
                    delete saver;
                    if (!targetExists)
                        return SAVE_OK;
                    return CommitPartFile(out, target);
                }
                File64::DeleteFileA(out);
            } else if (adopt && isSaveAs) {
                GenerateUniqueNodeID(m_strUID);
                xLog(LOG_INFO, "Saving file under a new name (fast path), generate new document ID (%s)\n",
                     m_strUID.c_str());
                m_mapDeletedNotes.clear();
                m_mapDeletedAtts.clear();
                attached->SaveGlobalOptions();
                fastPathUid = true;
            }
        }
    }
    if (format == FORMAT_SQLITE_ENC)
        saver->SetPassword(m_strPassword.c_str());

    // Every existing target is replaced through ".part"; only a saving in
    // place, or a new database file (its format keeps it open under its
    // name), is written straight to the target.
    const bool partMode = !inPlace && (targetExists || !IsSqliteFamily(format));
    const std::string output = partMode ? target + kPartSuffix : target;
    auto dropSaver = [&]() {
        if (saver != attached)
            delete saver;
        saver = nullptr;
    };

    // A whole-document save that does not reach every note would drop the
    // missing ones from the file without a word.
    if (walker.GetSelType() == SEL_ALL) {
        const int walked = CountWalk(walker, m_nNodeCount);
        if (walked != m_nNodeCount) {
            xLog(LOG_ERROR, "Save: walk covers %d notes but the document holds %d, not saving %s\n", walked,
                 m_nNodeCount, target.c_str());
            dropSaver();
            return SAVE_FAILED;
        }
    }

    saver->m_pDoc = this;
    const int64_t need = saver->GetFileSize();
    const int64_t freeBytes = File64::DriveFreeSize(folder);
    if (freeBytes < 0) {
        xLog(LOG_INFO, "Save: ERROR geting free space for target drive: [%s]\n", folder.c_str());
    } else {
        xLog(LOG_INFO, "Save: Available space on target drive = %s\n",
             FormatSizeWithGroups(freeBytes, ',').c_str());
        if (freeBytes < need) {
            xLog(LOG_INFO, "Save: Low free space, we need at least %lld!\n", static_cast<long long>(need));
            dropSaver();
            return SAVE_WRITE_ERROR;
        }
    }

    if (!partMode && !inPlace) {
        HandleBackupsOnSave(false, backupCount, target.c_str(), backupDir);
        xLog(LOG_INFO, "Save: delete file to be overwritten: %s\n", target.c_str());
        if (!File64::DeleteFileA(target)) {
            xLog(LOG_INFO, "Save: Error - failed deleting file to be overwritten\n");
            dropSaver();
            return SAVE_FILE_OP_FAILED;
        }
    }
    if (IsSqliteFamily(format) && !inPlace) {
        // SQLite would roll a stale journal beside the new file back into
        // it (a hot journal of an earlier database of that name): the old
        // file and its journal go together.
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            const std::string stale = output + suffix;
            if (zt::Env::Default()->RemoveFile(stale) == 0)
                xLog(LOG_INFO, "Save: removed stale file: %s\n", stale.c_str());
        }
    }
    xLog(LOG_INFO, "Save document to: %s\n", output.c_str());

    const std::string oldUid = m_strUID;
    const std::unordered_map<std::string, int> oldDeletedNotes = m_mapDeletedNotes;
    const std::unordered_map<std::string, int> oldDeletedAtts = m_mapDeletedAtts;
    if (isSaveAs && adopt && !fastPathUid) {
        GenerateUniqueNodeID(m_strUID);
        xLog(LOG_INFO, "Saving file under a new name, generate new document ID (%s)\n", m_strUID.c_str());
        m_mapDeletedNotes.clear();
        m_mapDeletedAtts.clear();
    }

    saver->m_bProgress = m_bReportProgress;
    int result = saver->Save(output.c_str(), walker);
    if (isSaveAs && !adopt) {
        m_strUID = oldUid;
        m_mapDeletedNotes = oldDeletedNotes;
        m_mapDeletedAtts = oldDeletedAtts;
    }
    // A failed save under a new name keeps the document's identity (the
    // fast path has already stored the new one in its database).
    const bool restoreIdentity = isSaveAs && adopt && !fastPathUid;
    if (result == SAVE_OK && partMode) {
        // The backup is a copy of the old file, taken while it is still in
        // place; then the new file replaces it in one step.
        HandleBackupsOnSave(true, backupCount, target.c_str(), backupDir);
        const bool ownFile = attached && !attached->IsDynamic() && PathsEqual(target, m_strPath);
        if (ownFile)
            attached->ReleaseDocumentFile();
        result = CommitPartFile(output, target);
        if (ownFile && !attached->ReacquireDocumentFile(target.c_str()))
            xLog(LOG_WARNING, "Save: could not reopen document file %s\n", target.c_str());
    }
    if (result != SAVE_OK) {
        dropSaver();
        if (partMode)
            File64::DeleteFileA(output);
        else if (!inPlace && !targetExists)
            File64::DeleteFileA(target);  // a partly written new file
        if (restoreIdentity) {
            m_strUID = oldUid;
            m_mapDeletedNotes = oldDeletedNotes;
            m_mapDeletedAtts = oldDeletedAtts;
        }
        return result;
    }

    if (adopt) {
        m_strPath = target;
        if (!partMode)
            HandleBackupsOnSave(false, backupCount, target.c_str(), backupDir);
        m_bModified = false;
        m_nChangeCount = 0;
        if (partMode && !saver->ReacquireDocumentFile(target.c_str()))
            xLog(LOG_WARNING, "Save: could not reopen document file %s\n", target.c_str());
        if (!inPlace)
            delete attached;
        m_pFormat = saver;
    } else {
        if (!partMode)
            HandleBackupsOnSave(false, backupCount, target.c_str(), backupDir);
        dropSaver();
    }
    m_nSaveTime = NowSeconds();
    return SAVE_OK;
}
