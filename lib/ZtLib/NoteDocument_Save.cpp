// Document saving and backups. A save never puts the user's existing file at
// risk: the new content goes to "<name>.part", is synced to the disk and then
// renamed over the old file (atomic), and the folder is synced; the old file
// is never deleted or moved away first, and a failure at any step leaves it
// as it was and removes the ".part" file. Backups are copies of the old file.
#include "NoteDocument.h"

#include "DurableWait.h"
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
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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
    std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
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
    // Only files are touched from here on: the program may serve others
    // while the device catches up.
    DurableWaitScope wait(target);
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

// Whether the walk yields every one of the document's `total` notes exactly
// once, counted on a copy. Distinct notes count: an index that lost a note
// to another ID with the same hash visits the other twice. Bounded: a walk
// that yields more than total notes stops there.
bool WalkCoversEachNoteOnce(const RecursiveTreeWalker& walker, size_t total, size_t& distinct)
{
    RecursiveTreeWalker copy(walker);
    copy.Restart();
    std::vector<bool> seen(total, false);
    size_t yielded = 0;
    distinct = 0;
    for (int idx = copy.GetNextNode(); idx >= 0 && yielded <= total; idx = copy.GetNextNode()) {
        ++yielded;
        if (static_cast<size_t>(idx) < total && !seen[static_cast<size_t>(idx)]) {
            seen[static_cast<size_t>(idx)] = true;
            ++distinct;
        }
    }
    return yielded == total && distinct == total;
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
    if (entry.size() > prefix.size() && entry.size() > suffix.size() && entry.compare(0, prefix.size(), prefix) == 0 &&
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
        xLog(LOG_ERROR, "Error: backup name [%s] does not lie in backup folder [%s]\n", backup.c_str(), folder.c_str());
        return std::string();
    }
    return backup;
}

void NoteDocument::HandleBackupsOnSave(bool isPartFile, int backupCount, const char* path, const char* backupDir) const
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
        FormatIO_DynamicBase* dynamic = dynamic_cast<FormatIO_DynamicBase*>(m_pFormat.get());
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
        (m_pFormat && m_pFormat->IsDynamic()) ? dynamic_cast<FormatIO_DynamicBase*>(m_pFormat.get()) : nullptr;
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

namespace {

// What a save changes of the document's identity before it knows whether
// the file was written: the password of an encrypted target, and on a save
// under a new name the UID and the deleted-ID sets. Unless the save commits
// it, the destructor puts all of it back, so every failure path leaves the
// document as it was.
class SaveIdentityGuard
{
public:
    explicit SaveIdentityGuard(NoteDocument& doc) : m_doc(doc), m_strPassword(doc.m_strPassword) {}
    ~SaveIdentityGuard()
    {
        if (m_bCommitted)
            return;
        m_doc.m_strPassword = std::move(m_strPassword);
        if (m_bNewIdentity) {
            m_doc.m_strUID = std::move(m_strUID);
            m_doc.m_mapDeletedNotes = std::move(m_mapDeletedNotes);
            m_doc.m_mapDeletedAtts = std::move(m_mapDeletedAtts);
        }
    }
    SaveIdentityGuard(const SaveIdentityGuard&) = delete;
    SaveIdentityGuard& operator=(const SaveIdentityGuard&) = delete;

    // A new UID and empty deleted-ID sets; the old ones are kept aside.
    void TakeNewIdentity()
    {
        if (!m_bNewIdentity) {
            m_strUID = m_doc.m_strUID;
            m_mapDeletedNotes = std::move(m_doc.m_mapDeletedNotes);
            m_mapDeletedAtts = std::move(m_doc.m_mapDeletedAtts);
            m_bNewIdentity = true;
        }
        NoteDocument::GenerateUniqueNodeID(m_doc.m_strUID);
        m_doc.m_mapDeletedNotes.clear();
        m_doc.m_mapDeletedAtts.clear();
    }
    // The new identity is stored outside the document already (the open
    // database of the fast path holds it): a failure keeps it.
    void KeepNewIdentity() { m_bNewIdentity = false; }
    // The save succeeded: the document keeps what it changed.
    void Commit() { m_bCommitted = true; }

private:
    NoteDocument& m_doc;
    std::string m_strPassword;
    std::string m_strUID;
    std::unordered_map<std::string, int> m_mapDeletedNotes;
    std::unordered_map<std::string, int> m_mapDeletedAtts;
    bool m_bNewIdentity = false;
    bool m_bCommitted = false;
};

// One run of NoteDocument::Save as its steps: prepare (format, password,
// which object writes), check space (walk coverage, free bytes), write
// (backups, the old file's removal where it is not replaced through
// ".part", the format's Save) and commit (the ".part" rename, adopting the
// file). Each step returns a SAVE_ code; SAVE_OK goes on to the next.
class SaveOperation
{
public:
    SaveOperation(NoteDocument& doc, RecursiveTreeWalker& walker, const char* path, bool adopt, int backupCount,
                  const char* backupDir, int format, bool keepUID)
        : m_doc(doc),
          m_walker(walker),
          m_identity(doc),
          m_strTarget(path ? path : ""),
          m_pBackupDir(backupDir),
          m_nBackupCount(backupCount),
          m_nFormat(format),
          m_bAdopt(adopt),
          m_bKeepUID(keepUID)
    {
    }

    int Run(const char* password, int cloneSaveMode)
    {
        int result = Prepare(password, cloneSaveMode);
        if (result == SAVE_OK && !m_bDone) {
            result = CheckSpace();
            if (result == SAVE_OK)
                result = Write();
            if (result == SAVE_OK)
                result = Commit();
        }
        if (result == SAVE_OK)
            m_identity.Commit();
        return result;
    }

private:
    // The object that writes: the attached one when it saves its own
    // database in place, otherwise the one made for this save.
    FormatIO_Base& Writer() { return m_bInPlace ? *m_doc.m_pFormat : *m_pNew; }

    int Prepare(const char* password, int cloneSaveMode)
    {
        if (m_nFormat == 0)
            m_nFormat = NoteDocument::GetFormatFromFileName(m_strTarget.c_str());
        if (m_nFormat < 1 || m_strTarget.empty()) {
            xLog(LOG_INFO, "Unsupported save file format %d for file: %s\n", m_nFormat, m_strTarget.c_str());
            return SAVE_UNSUPPORTED_FORMAT;
        }
        m_strFolder = NoteDocument::GetSaveFolder(m_strTarget.c_str());
        if (!IsPathDirectory(m_strFolder))
            EnsureDirExists(m_strFolder);
        m_doc.m_nCloneSaveMode = cloneSaveMode;
        m_doc.m_mapSaveIDs.clear();

        m_bNewName = m_strTarget != m_doc.m_strPath && is_main_format(m_strTarget);
        m_bSaveAs = m_bNewName && !m_bKeepUID;
        m_bTargetExisted = File64::PathExists(m_strTarget);

        m_pNew.reset(FileFormatFactory::Get().CreateFileFormat(m_nFormat));
        if (!m_pNew) {
            xLog(LOG_INFO, "Unsupported save file format %d for file: %s (no loader registered)\n", m_nFormat,
                 m_strTarget.c_str());
            return SAVE_UNSUPPORTED_FORMAT;
        }
        const int result = SettlePassword(password);
        if (result != SAVE_OK)
            return result;
        xLog(LOG_INFO, "Save document %lld to file (new=%d): %s\n", static_cast<long long>(m_doc.m_nDocID),
             m_bNewName ? 1 : 0, m_strTarget.c_str());

        m_pNew->PrepareSave(m_nFormat, m_doc);
        if (m_nFormat == FORMAT_HTML_ENC)
            m_pNew->SetPassword(m_doc.m_strPassword.c_str());
        ChooseDatabaseWriter();
        if (m_bDone)
            return m_nDoneResult;
        if (m_nFormat == FORMAT_SQLITE_ENC)
            Writer().SetPassword(m_doc.m_strPassword.c_str());

        // Every existing target is replaced through ".part"; only a saving
        // in place, or a new database file (its format keeps it open under
        // its name), is written straight to the target.
        m_bPartMode = !m_bInPlace && (m_bTargetExisted || !IsSqliteFamily(m_nFormat));
        m_strOutput = m_bPartMode ? m_strTarget + kPartSuffix : m_strTarget;
        return SAVE_OK;
    }

    // An encrypted target needs a password, unless it is the document's own
    // file and the document knows it: the argument, else the user's answer.
    int SettlePassword(const char* password)
    {
        if (!m_pNew->IsEncrypted() || (m_strTarget == m_doc.m_strPath && !m_doc.m_strPassword.empty()))
            return SAVE_OK;
        if (password && *password) {
            m_doc.m_strPassword = password;
            return SAVE_OK;
        }
        if (!m_doc.m_pGui)
            return SAVE_FAILED;
        const char* answer = m_doc.m_pGui->GetPassword(m_strTarget.c_str(), true);
        if (!answer)
            return SAVE_ABORTED;
        m_doc.m_strPassword = answer;
        return SAVE_OK;
    }

    // An attached database of the target's format saves its own file in
    // place; a whole-document copy of it is an online backup (without
    // adopt) or, adopted under a new name, the fast path.
    void ChooseDatabaseWriter()
    {
        FormatIO_Base* attached = m_doc.m_pFormat.get();
        if (!IsSqliteFamily(m_nFormat) || !attached || attached->GetFormat() != m_nFormat)
            return;
        if (!attached->GetOpenFilePath().empty() && PathsEqual(attached->GetOpenFilePath(), m_strTarget)) {
            m_pNew.reset();
            m_bInPlace = true;
            return;
        }
        if (m_nFormat != FORMAT_SQLITE || m_walker.GetSelType() != SEL_ALL)
            return;
        FormatIO_DynamicBase* dynamic = dynamic_cast<FormatIO_DynamicBase*>(attached);
        if (!m_bAdopt && dynamic) {
            CopyOpenDatabase(*dynamic);
        } else if (m_bAdopt && m_bSaveAs) {
            m_identity.TakeNewIdentity();
            xLog(LOG_INFO, "Saving file under a new name (fast path), generate new document ID (%s)\n",
                 m_doc.m_strUID.c_str());
            attached->SaveGlobalOptions();
            m_identity.KeepNewIdentity();
            m_bFastPathIdentity = true;
        }
    }

    // A consistent copy of the open database is the whole save; when it
    // fails, the save goes on the ordinary way.
    void CopyOpenDatabase(FormatIO_DynamicBase& dynamic)
    {
        const std::string out = m_bTargetExisted ? m_strTarget + kPartSuffix : m_strTarget;
        if (!dynamic.BackupTo(out.c_str())) {
            File64::DeleteFileA(out);
            return;
        }
        m_pNew.reset();
        m_bDone = true;
        m_nDoneResult = m_bTargetExisted ? CommitPartFile(out, m_strTarget) : SAVE_OK;
    }

    int CheckSpace()
    {
        // A whole-document save that does not reach every note would drop
        // the missing ones from the file without a word. An attached
        // database saving in place writes no walk: its hooks wrote every
        // change already, and counting the walk would make each save cost
        // the document's size.
        if (m_walker.GetSelType() == SEL_ALL && !m_bInPlace) {
            const size_t total = m_doc.GetNodeList().size();
            size_t walked = 0;
            if (!WalkCoversEachNoteOnce(m_walker, total, walked) || total != static_cast<size_t>(m_doc.m_nNodeCount)) {
                xLog(LOG_ERROR, "Save: the note tree reaches %d of %d notes, not saving %s\n", static_cast<int>(walked),
                     m_doc.m_nNodeCount, m_strTarget.c_str());
                return SAVE_FAILED;
            }
        }
        Writer().m_pDoc = &m_doc;
        const int64_t need = Writer().GetFileSize();
        const int64_t freeBytes = File64::DriveFreeSize(m_strFolder);
        if (freeBytes < 0) {
            xLog(LOG_INFO, "Save: ERROR geting free space for target drive: [%s]\n", m_strFolder.c_str());
            return SAVE_OK;
        }
        xLog(LOG_INFO, "Save: Available space on target drive = %s\n", FormatSizeWithGroups(freeBytes, ',').c_str());
        if (freeBytes < need) {
            xLog(LOG_INFO, "Save: Low free space, we need at least %lld!\n", static_cast<long long>(need));
            return SAVE_WRITE_ERROR;
        }
        return SAVE_OK;
    }

    int Write()
    {
        if (!m_bPartMode && !m_bInPlace) {
            Backups(false);
            xLog(LOG_INFO, "Save: delete file to be overwritten: %s\n", m_strTarget.c_str());
            if (!File64::DeleteFileA(m_strTarget)) {
                xLog(LOG_INFO, "Save: Error - failed deleting file to be overwritten\n");
                return SAVE_FILE_OP_FAILED;
            }
        }
        if (IsSqliteFamily(m_nFormat) && !m_bInPlace)
            RemoveStaleDatabaseFiles();
        xLog(LOG_INFO, "Save document to: %s\n", m_strOutput.c_str());

        if (m_bSaveAs && m_bAdopt && !m_bFastPathIdentity) {
            m_identity.TakeNewIdentity();
            xLog(LOG_INFO, "Saving file under a new name, generate new document ID (%s)\n", m_doc.m_strUID.c_str());
        }
        Writer().m_bProgress = m_doc.m_bReportProgress;
        const int result = Writer().Save(m_strOutput.c_str(), m_walker);
        return result == SAVE_OK ? SAVE_OK : RemoveWrittenFile(result);
    }

    // SQLite would roll a stale journal beside the new file back into it (a
    // hot journal of an earlier database of that name): the old file and
    // its journal go together.
    void RemoveStaleDatabaseFiles() const
    {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            const std::string stale = m_strOutput + suffix;
            if (zt::Env::Default()->RemoveFile(stale) == 0)
                xLog(LOG_INFO, "Save: removed stale file: %s\n", stale.c_str());
        }
    }

    // After a failed write: the new object goes first (it may still hold
    // the file it wrote), then the ".part" file or a partly written new
    // file. Returns result.
    int RemoveWrittenFile(int result)
    {
        m_pNew.reset();
        if (m_bPartMode)
            File64::DeleteFileA(m_strOutput);
        else if (!m_bInPlace && !m_bTargetExisted)
            File64::DeleteFileA(m_strTarget);
        return result;
    }

    int Commit()
    {
        if (m_bPartMode) {
            const int result = ReplaceTarget();
            if (result != SAVE_OK)
                return RemoveWrittenFile(result);
        }
        if (m_bAdopt) {
            AdoptWrittenFile();
        } else {
            if (!m_bPartMode)
                Backups(false);
            m_pNew.reset();
        }
        m_doc.m_nSaveTime = NowSeconds();
        return SAVE_OK;
    }

    // The backup is a copy of the old file, taken while it is still in
    // place; then the new file replaces it in one step. The document's own
    // file, held open by its format, is let go for the rename.
    int ReplaceTarget()
    {
        Backups(true);
        FormatIO_Base* attached = m_doc.m_pFormat.get();
        const bool ownFile = attached && !attached->IsDynamic() && PathsEqual(m_strTarget, m_doc.m_strPath);
        if (ownFile)
            attached->ReleaseDocumentFile();
        const int result = CommitPartFile(m_strOutput, m_strTarget);
        if (ownFile && !attached->ReacquireDocumentFile(m_strTarget.c_str()))
            xLog(LOG_WARNING, "Save: could not reopen document file %s\n", m_strTarget.c_str());
        return result;
    }

    // The written file becomes the document's own: path, the object that
    // wrote it, a clean modified state.
    void AdoptWrittenFile()
    {
        m_doc.m_strPath = m_strTarget;
        if (!m_bPartMode)
            Backups(false);
        m_doc.m_bModified = false;
        m_doc.m_nChangeCount = 0;
        if (m_bPartMode && !m_pNew->ReacquireDocumentFile(m_strTarget.c_str()))
            xLog(LOG_WARNING, "Save: could not reopen document file %s\n", m_strTarget.c_str());
        if (!m_bInPlace) {
            m_doc.m_pFormat = std::move(m_pNew);
        }
    }

    void Backups(bool isPartFile) const
    {
        m_doc.HandleBackupsOnSave(isPartFile, m_nBackupCount, m_strTarget.c_str(), m_pBackupDir);
    }

    NoteDocument& m_doc;
    RecursiveTreeWalker& m_walker;
    SaveIdentityGuard m_identity;
    std::unique_ptr<FormatIO_Base> m_pNew;  // made for this save; null when the attached one writes
    const std::string m_strTarget;
    std::string m_strFolder;
    std::string m_strOutput;  // the target, or the ".part" file beside it
    const char* const m_pBackupDir;
    const int m_nBackupCount;
    int m_nFormat;
    int m_nDoneResult = SAVE_OK;  // the result of a save the online copy finished
    const bool m_bAdopt;
    const bool m_bKeepUID;
    bool m_bNewName = false;  // target differs from the path and is a native name
    bool m_bSaveAs = false;   // a new name without keepUID: the file gets a new UID
    bool m_bTargetExisted = false;
    bool m_bInPlace = false;           // the attached database saves its own file
    bool m_bPartMode = false;          // written to the ".part" file, renamed over the target
    bool m_bFastPathIdentity = false;  // the new UID was taken before the write
    bool m_bDone = false;              // the online copy of the open database was the whole save
};

}  // namespace

int NoteDocument::Save(const char* path, RecursiveTreeWalker& walker, bool adopt, int backupCount,
                       const char* backupDir, const char* password, int format, int cloneSaveMode, bool keepUID)
{
    SaveOperation save(*this, walker, path, adopt, backupCount, backupDir, format, keepUID);
    return save.Run(password, cloneSaveMode);
}
