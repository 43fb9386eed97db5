// The few file operations the writer needs, so that the codec core stays
// platform-neutral: the library's Win32 edge implements them with wide names
// and MoveFileExW, the native build (fuzzing, benchmark) with POSIX calls.
//
// An open file knows its size: it is asked once when the file is opened and
// then follows what is written, so reading never asks the system again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bytes.h"
#include "result.h"

namespace imvara {

// An open file that can be read and written at any offset.
class UpdateFile : public RandomReader {
public:
    virtual bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) = 0;
    // Pushes written bytes to the disk; what follows relies on them.
    virtual bool Flush() = 0;
    virtual bool Truncate(std::uint64_t size) = 0;
};

// A new file in the target's folder that takes the target's name only when
// committed (an atomic rename over it); dropped uncommitted, it is deleted.
// Its name says whose it is: TemporaryNameFor(target, something unique).
class NewFile : public UpdateFile {
public:
    // Ok; CannotOpen when the target may not be replaced (access denied,
    // held open by another program); WriteFailed for any other failure.
    virtual Result Commit() = 0;
    // Takes the target's name only while no file has it: a document that
    // another writer made meanwhile is never replaced. Then *existed is set,
    // the result is CannotOpen and this file is dropped when destroyed.
    virtual Result CommitNew(bool* existed) = 0;
};

enum class Presence { Missing, Present, Error };

// Held while a writer works on a document; released when destroyed.
class DocumentLock {
public:
    virtual ~DocumentLock() = default;
};

// Why an existing document was not opened for an update.
enum class OpenFailure { None, Missing, Busy, Denied };

// How long a writer waits for a document that another writer is extending
// before it gives up with CannotOpen.
constexpr unsigned kBusyWaitMilliseconds = 5000;

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual Presence Probe(const std::wstring& name) = 0;
    virtual std::unique_ptr<RandomReader> OpenRead(const std::wstring& name) = 0;
    // Opens an existing document to extend it; nobody else writes to it
    // while it is open. A document another program holds is waited for, up
    // to kBusyWaitMilliseconds (then Busy).
    virtual std::unique_ptr<UpdateFile> OpenUpdate(const std::wstring& name,
                                                   OpenFailure* failure = nullptr) = 0;
    // Makes the library's writers of one document, in every process, take
    // turns: held from the first look at the document to the end of the
    // write, so that a document rebuilt beside the old one and renamed over
    // it loses no page that another writer adds meanwhile, and a document
    // is made by one writer only. Waits up to kBusyWaitMilliseconds; false
    // when another writer holds it longer. *lock stays empty where the
    // system has no such lock.
    virtual bool LockDocument(const std::wstring& name, std::unique_ptr<DocumentLock>* lock) {
        (void)name, (void)lock;
        return true;
    }
    virtual std::unique_ptr<NewFile> CreateBeside(const std::wstring& name) = 0;
    // Deletes the temporary files that an interrupted write to name left
    // beside it (names TemporaryNameFor gives), except those still open and
    // those of a process that still runs (its write may be just closing
    // the file to rename it).
    virtual void RemoveLeftovers(const std::wstring& name) = 0;
};

// The name of a temporary file for target: "<target>.<unique>.imvara-tmp",
// unique being 16 hexadecimal digits, the writing process's id in the high
// 32 bits.
std::wstring TemporaryNameFor(const std::wstring& target, std::uint64_t unique);
// The process id that a temporary name of TemporaryNameFor carries.
std::uint32_t TemporaryNameProcess(const std::wstring& leaf);
// Whether leaf (a name in target's folder, without the folder) is one that
// TemporaryNameFor gives for targetLeaf. Names are compared without regard
// to ASCII case, as the file systems the library runs on do.
bool IsTemporaryNameFor(const std::wstring& targetLeaf, const std::wstring& leaf);
// The folder part of a name (with its last separator) and the leaf.
void SplitName(const std::wstring& name, std::wstring* folder, std::wstring* leaf);

// Writes at the end of an update file, in order.
class FileTailSink final : public ByteSink {
public:
    FileTailSink(UpdateFile& file, std::uint64_t start) : file_(file), position_(start) {}
    bool Write(const void* data, std::size_t size) override {
        if (!file_.WriteAt(position_, data, size)) return false;
        position_ += size;
        return true;
    }
    std::uint64_t Position() const { return position_; }

private:
    UpdateFile& file_;
    std::uint64_t position_;
};

}  // namespace imvara
