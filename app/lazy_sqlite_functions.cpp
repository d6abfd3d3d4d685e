// The database library's functions this program calls, opened at the first one (see lazy_library.h).
#include "lazy_library.h"

// Hidden: these definitions serve this library's own calls and must not stand in for the real library's
// functions in anything else loaded into the process.
#pragma GCC visibility push(hidden)
#include <sqlite3.h>

namespace {
// Gives the forwards below their one shared library object. They reach it through this call rather
// than a namespace-scope variable, so a database call made from another file's static initialiser
// still finds it constructed.
velmora::LazyLibrary& sqliteLibrary() {
    // Built once, at the first call, even when several threads arrive together. The name carries
    // the ABI number, as the run-time library's file does; the plain .so name usually comes only
    // with development packages.
    static velmora::LazyLibrary sqlcipher("libsqlcipher.so.0");
    return sqlcipher;
}
} // namespace

// Each entry gives the library, the return type, the function's name, its parameters and the
// arguments to pass on. Both lists stand in parentheses so that their commas do not split them
// into further macro arguments. The types must agree with sqlite3.h, and the arguments must keep
// the parameters' order: sqlite3_open_v2 takes name, db, flags, vfs and passes on the same four.
// Swapping two of one type, such as index and bytes in sqlite3_bind_text, would still compile.
VELMORA_FORWARD(sqliteLibrary(), int, sqlite3_open_v2,
                (const char* name, sqlite3** db, int flags, const char* vfs), (name, db, flags, vfs))
VELMORA_FORWARD(sqliteLibrary(), int, sqlite3_close, (sqlite3 * db), (db))
VELMORA_FORWARD(sqliteLibrary(), int, sqlite3_close_v2, (sqlite3 * db), (db))
VELMORA_FORWARD(sqliteLibrary(), int, sqlite3_busy_timeout, (sqlite3 * db, int ms), (db, ms))
VELMORA_FORWARD(sqliteLibrary(), int, sqlite3_extended_result_codes, (sqlite3 * db, int on), (db, on))
VELMORA_FORWARD(sqliteLibrary(), int, sqlite3_exec,
                (sqlite3 * db, const char* sql, int (*callback)(void*, int, char**, char**), void* context,
                 char** error),
                (db, sql, callback, context, error))
VELMORA_FORWARD(sqliteLibrary(), int, sqlite3_prepare_v2,
                (sqlite3 * db, const char* sql, int bytes, sqlite3_stmt** statement, const char** tail),
                (db, sql, bytes, statement, tail))
VELMORA_FORWARD(sqliteLibrary(), int, sqlite3_bind_int64,
                (sqlite3_stmt * statement, int index, sqlite3_int64 value), (statement, index, value))
VELMORA_FORWARD(sqliteLibrary(), int, sqlite3_bind_text,
                (sqlite3_stmt * statement, int index, const char* text, int bytes, void (*destructor)(void*)),
                (statement, index, text, bytes, destructor))
VELMORA_FORWARD(sqliteLibrary(), int, sqlite3_clear_bindings, (sqlite3_stmt * statement), (statement))
VELMORA_FORWARD(sqliteLibrary(), int, sqlite3_step, (sqlite3_stmt * statement), (statement))
VELMORA_FORWARD(sqliteLibrary(), int, sqlite3_reset, (sqlite3_stmt * statement), (statement))
VELMORA_FORWARD(sqliteLibrary(), int, sqlite3_finalize, (sqlite3_stmt * statement), (statement))
VELMORA_FORWARD(sqliteLibrary(), const void*, sqlite3_column_blob, (sqlite3_stmt * statement, int column),
                (statement, column))
VELMORA_FORWARD(sqliteLibrary(), int, sqlite3_column_bytes, (sqlite3_stmt * statement, int column),
                (statement, column))
VELMORA_FORWARD(sqliteLibrary(), sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt * statement, int column),
                (statement, column))
VELMORA_FORWARD(sqliteLibrary(), const char*, sqlite3_errmsg, (sqlite3 * db), (db))
VELMORA_FORWARD(sqliteLibrary(), const char*, sqlite3_errstr, (int code), (code))
VELMORA_FORWARD(sqliteLibrary(), int, sqlite3_extended_errcode, (sqlite3 * db), (db))
VELMORA_FORWARD(sqliteLibrary(), void, sqlite3_free, (void* memory), (memory))

#pragma GCC visibility pop
