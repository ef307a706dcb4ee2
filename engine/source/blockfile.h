// Block file layer: the DVD source's only way to read bytes. Reads one file,
// or a ':' list of files as one continuous byte sequence, in chunks of
// BLK_CHUNK_SIZE bytes. Each file is an ordinary file or, with drive access
// on, a file of an optical disc's UDF file system read as raw sectors.
//
// Sector addresses inside a list count 2048-byte sectors from the first
// sector of the first file; each file contributes its whole sectors only,
// and begins where the one before it ends unless the list's placement
// (ListFirst) puts it further on.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t BLK_CHUNK_SIZE = 32768;
constexpr uint32_t BLK_SECTOR_SIZE = 2048;
// Most files one ':' list may name.
constexpr int32_t BLK_MAX_LIST_FILES = 512;
// Longest file name, without its zero byte.
constexpr size_t BLK_MAX_NAME = 255;

// A file found on the drive.
struct _DRIVE_EXTENT {
  uint32_t Address;     // packed drive address (host adapter << 16 | target << 8 | LUN)
  uint32_t First;       // first absolute sector of the file on the disc
  uint32_t Last;        // last absolute sector, inclusive (First - 1 when empty)
  uint32_t SectorSize;  // bytes per sector reported by the drive (2048)
  uint32_t Current;     // next sector to read
};

// One open block file.
struct _BLOCK_FILE {
  char PartName[256];                  // write mode only (never used)
  char Path[256];                      // the text given to blk_open (a list: its first name)
  uint8_t Buffer[BLK_CHUNK_SIZE];      // the current chunk
  uint32_t BufferPos;                  // bytes of the chunk already handed out
  uint32_t BufferLen;                  // valid bytes in the chunk; short only for a file's last chunk
  int64_t FileSize;                    // bytes of the open file (a drive file: its sectors x SectorSize)
  int32_t BlocksWritten;               // write mode only
  int32_t SplitLimit;                  // write mode only
  int32_t PartNumber;                  // write mode only
  _DRIVE_EXTENT* Extent;               // set for a drive file, else null; owned
  int32_t Fd;                          // ordinary file descriptor, -1 when none
  int32_t ListCount;                   // number of list names; -1 for a single file
  int32_t ListIndex;                   // index of the next list name to open
  std::vector<std::string> ListNames;  // the list's names
  // Sector at which each list file begins in the list's sector space, when
  // its reader placed them (a title set's files whose own addresses say
  // where they lie); empty: each follows the one before.
  std::vector<int64_t> ListFirst;
  int32_t SectorPos;                   // sector of the read position within the current file
  uint8_t WriteMode;                   // write mode only; 0 for every block file opened here
  uint8_t PartExisted;                 // write mode only
  uint8_t ContinueMode;                // write mode only
  uint8_t AtEnd;                       // the current file is used up, failed, or none is open
  int64_t FilePos;                     // byte position of the next read in the open file
  int64_t DataEnd;                     // bytes of the open file that are read (list files: whole sectors)
  uint32_t DamagedSectors;             // bit i: sector i of the chunk could not be read (zero-filled, never handed out)
};

// Opens a file name or a ':' list (':' name NUL ... name NUL NUL) for reading.
// Flags must be 0 (read mode); limit is unused in read mode. Null when a
// single file cannot be opened, the list names no file or names more than
// BLK_MAX_LIST_FILES, or memory is short.
_BLOCK_FILE* blk_open(const char* text, int32_t flags, int64_t limit);
// Closes the open file, frees the extent and the record. Accepts null.
void blk_close(_BLOCK_FILE* file);
// Opens one file into the record (drive first when drive access is on),
// closing the file open before; resets SectorPos. True when it opened.
bool blk_open_input_file(const char* name, _BLOCK_FILE* file);
// The drive half of blk_open_input_file: a name on an optical drive's mount,
// looked up on the disc's UDF file system.
bool blk_open_drive_file(const char* name, _BLOCK_FILE* file);
// Positions the open file: origin 0 start, 1 current, 2 end. Returns the new
// byte offset or -1 (nothing open, bad origin, or before the start).
int64_t blk_seek(_BLOCK_FILE* file, int64_t offset, int32_t origin);
// Reads up to n bytes of the open file. Bytes read (short only at the end),
// 0 at the end, -1 when nothing is open (or drive access is off for a drive
// file), -2 on a read error.
int32_t blk_read(_BLOCK_FILE* file, void* buffer, int32_t n);
// Loads the next chunk, moving on through the list. 0 loaded, -1 end of
// data, -2 read error (the chunk is then empty and the file ended). A list
// file placed after a stretch no file holds is not moved on to: the sectors
// between are missing and read as a read error (-2). A chunk
// that cannot be read whole is read again sector by sector: when some of its
// sectors can be read it loads (0) with the others marked in DamagedSectors;
// -2 only when none can.
int32_t blk_next_chunk(_BLOCK_FILE* file);
// Points *out at up to n bytes of the current chunk (loading one when it is
// used up) and stores the count in *count; never crosses a chunk boundary:
// when fewer remain, hands them all out and sets AtEnd. Returns the status of
// the chunk load, 0 when none was needed. A sector that could not be read is
// never handed out: at its start the count is 0 and the result -2 (the
// position stays), and a request that reaches into one ends before it.
int32_t blk_get_bytes(uint8_t** out, uint32_t n, uint32_t* count, _BLOCK_FILE* file);

// The read call of ordinary files; tests replace it to simulate short reads
// and interrupted calls. Same contract as POSIX pread.
using BlkReadFunction = ssize_t (*)(int fd, void* buffer, size_t n, off_t offset);

// --- Block file layer state -----------------------------------------------------
// Touched by the thread that opens and reads the source; blk_reset_state puts
// it back to its start values. Other modules use the accessors below; tests
// may set `system_read` directly.
struct _BLK_STATE {
  // Drive access switch: 1 when files are opened on the drive, 0 for
  // ordinary files. The source reader sets it from its open arguments and
  // clears it when no drive is usable; the IFO reader clears it while it
  // reads an IFO file.
  int32_t drive_access;
  BlkReadFunction system_read;  // ::pread unless a test replaced it
};
extern _BLK_STATE blk_state;

// Drive access off, reads through ::pread.
void blk_reset_state();
// The drive access switch.
int32_t blk_get_drive_access();
void blk_set_drive_access(int32_t on);
