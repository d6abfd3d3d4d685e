// The desktop secret service's functions this program calls, opened at the first one (see lazy_library.h).
// The store reads its start-up keys on a thread of its own, so the library loads there, beside the window.
#include "lazy_library.h"

// Hidden: these definitions serve this library's own calls and must not stand in for the real library's
// functions in anything else loaded into the process.
#pragma GCC visibility push(hidden)
// GLib's headers name a member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace {
velmora::LazyLibrary& secretLibrary() {
    static velmora::LazyLibrary secret("libsecret-1.so.0");
    return secret;
}
} // namespace

VELMORA_FORWARD(secretLibrary(), GType, secret_service_get_type, (), ())
VELMORA_FORWARD(secretLibrary(), SecretService*, secret_service_open_sync,
                (GType type, const gchar* busName, SecretServiceFlags flags, GCancellable* cancellable,
                 GError** error),
                (type, busName, flags, cancellable, error))
VELMORA_FORWARD(secretLibrary(), GList*, secret_service_search_sync,
                (SecretService * service, const SecretSchema* schema, GHashTable* attributes,
                 SecretSearchFlags flags, GCancellable* cancellable, GError** error),
                (service, schema, attributes, flags, cancellable, error))
VELMORA_FORWARD(secretLibrary(), GHashTable*, secret_item_get_attributes, (SecretItem * item), (item))
VELMORA_FORWARD(secretLibrary(), SecretValue*, secret_item_get_secret, (SecretItem * item), (item))
VELMORA_FORWARD(secretLibrary(), const gchar*, secret_value_get, (SecretValue * value, gsize* length),
                (value, length))
VELMORA_FORWARD(secretLibrary(), const gchar*, secret_value_get_text, (SecretValue * value), (value))
VELMORA_FORWARD(secretLibrary(), void, secret_value_unref, (gpointer value), (value))
// The object library comes with the secret service's (a handle's look-up covers what it loaded).
VELMORA_FORWARD(secretLibrary(), void, g_object_unref, (gpointer object), (object))

#pragma GCC visibility pop
