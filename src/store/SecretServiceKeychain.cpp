/*
 * Keeps secrets in the desktop's keyring through libsecret, which is loaded at run time into one
 * table of functions for the process. Every method but `abandon` first registers a Call, whose
 * cancellable goes into its blocking requests, then searches by service and account or looks up
 * the default collection. Only `unlock` asks the keyring to open or make a collection; the others
 * report a locked one or pass over it. `abandon` cancels the registered calls and makes later ones
 * fail at once. The list of calls and its flag are shared between threads under one mutex, and
 * small owner types give back the GLib references.
 */
#include "store/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <dlfcn.h>

#include <QList>

#include <mutex>

#include <type_traits>

namespace corvane {

namespace {

// libsecret and the GLib calls made with it, opened the first time the keyring is used: the
// library and what it loads (GIO, GObject, libgcrypt) take milliseconds to load and relocate,
// which every start would otherwise pay before its window shows. Without the library every call
// fails, as with a keyring that does not answer.
struct SecretLibrary
{
    // True only when every function below was found. Call tests it before anything else is done,
    // which is why the rest of the code uses the pointers without a null check.
    bool loaded = false;
    // decltype takes the signature from the header without needing the symbol at link time, so
    // calls through the pointers are still type-checked.
    decltype(&secret_service_get_sync) service_get_sync = nullptr;
    decltype(&secret_service_search_sync) service_search_sync = nullptr;
    decltype(&secret_service_unlock_sync) service_unlock_sync = nullptr;
    decltype(&secret_collection_for_alias_sync) collection_for_alias_sync = nullptr;
    decltype(&secret_collection_create_sync) collection_create_sync = nullptr;
    decltype(&secret_collection_get_locked) collection_get_locked = nullptr;
    decltype(&secret_item_create_sync) item_create_sync = nullptr;
    decltype(&secret_item_delete_sync) item_delete_sync = nullptr;
    decltype(&secret_item_get_locked) item_get_locked = nullptr;
    decltype(&secret_item_get_secret) item_get_secret = nullptr;
    decltype(&secret_item_get_attributes) item_get_attributes = nullptr;
    decltype(&secret_item_set_secret_sync) item_set_secret_sync = nullptr;
    decltype(&secret_value_new) value_new = nullptr;
    decltype(&secret_value_get) value_get = nullptr;
    decltype(&secret_value_unref) value_unref = nullptr;
    decltype(&g_hash_table_new_full) hash_table_new_full = nullptr;
    decltype(&g_hash_table_insert) hash_table_insert = nullptr;
    decltype(&g_hash_table_lookup) hash_table_lookup = nullptr;
    decltype(&g_hash_table_unref) hash_table_unref = nullptr;
    decltype(&g_str_hash) str_hash = nullptr;
    decltype(&g_str_equal) str_equal = nullptr;
    decltype(&g_strdup) duplicate = nullptr;
    decltype(&g_free) free = nullptr;
    decltype(&g_error_free) error_free = nullptr;
    decltype(&g_list_append) list_append = nullptr;
    decltype(&g_list_free) list_free = nullptr;
    decltype(&g_list_free_full) list_free_full = nullptr;
    decltype(&g_object_unref) object_unref = nullptr;
    decltype(&g_cancellable_new) cancellable_new = nullptr;
    decltype(&g_cancellable_cancel) cancellable_cancel = nullptr;
};

// The table is filled once, by the first caller, while other threads wait for it. A failed load is
// kept as well: it is not tried again before the process ends. The library is not closed, so the
// pointers stay valid.
const SecretLibrary &secret()
{
    static const SecretLibrary library = [] {
        SecretLibrary l;
        // RTLD_NOW makes unresolved functions show up here, as a failed open, instead of at a
        // later call. RTLD_LOCAL keeps the symbols out of the process's global lookup; dlsym on
        // the handle still finds them.
        void *handle = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            qWarning("action=keyring_open outcome=failed reason=%s", dlerror());
            return l;
        }
        bool found = true;
        // The GLib and GObject calls come from the libraries libsecret itself loads.
        auto resolve = [&](auto &function, const char *name) {
            // The parameter is a reference, and a cast to its plain decltype would aim at a
            // reference type; removing it leaves the function pointer type.
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            // Logs the first missing name only: with two missing, the second finds `found` already
            // false.
            if (!function && found)
                qWarning("action=keyring_open outcome=failed reason=%s not found in libsecret-1.so.0", name);
            found = found && function;
        };
        resolve(l.service_get_sync, "secret_service_get_sync");
        resolve(l.service_search_sync, "secret_service_search_sync");
        resolve(l.service_unlock_sync, "secret_service_unlock_sync");
        resolve(l.collection_for_alias_sync, "secret_collection_for_alias_sync");
        resolve(l.collection_create_sync, "secret_collection_create_sync");
        resolve(l.collection_get_locked, "secret_collection_get_locked");
        resolve(l.item_create_sync, "secret_item_create_sync");
        resolve(l.item_delete_sync, "secret_item_delete_sync");
        resolve(l.item_get_locked, "secret_item_get_locked");
        resolve(l.item_get_secret, "secret_item_get_secret");
        resolve(l.item_get_attributes, "secret_item_get_attributes");
        resolve(l.item_set_secret_sync, "secret_item_set_secret_sync");
        resolve(l.value_new, "secret_value_new");
        resolve(l.value_get, "secret_value_get");
        resolve(l.value_unref, "secret_value_unref");
        resolve(l.hash_table_new_full, "g_hash_table_new_full");
        resolve(l.hash_table_insert, "g_hash_table_insert");
        resolve(l.hash_table_lookup, "g_hash_table_lookup");
        resolve(l.hash_table_unref, "g_hash_table_unref");
        resolve(l.str_hash, "g_str_hash");
        resolve(l.str_equal, "g_str_equal");
        resolve(l.duplicate, "g_strdup");
        resolve(l.free, "g_free");
        resolve(l.error_free, "g_error_free");
        resolve(l.list_append, "g_list_append");
        resolve(l.list_free, "g_list_free");
        resolve(l.list_free_full, "g_list_free_full");
        resolve(l.object_unref, "g_object_unref");
        resolve(l.cancellable_new, "g_cancellable_new");
        resolve(l.cancellable_cancel, "g_cancellable_cancel");
        l.loaded = found;
        return l;
    }();
    return library;
}

// The attribute names must be the keys that Attributes inserts, and the null name ends their list.
// The schema is static, so the pointer stays valid for any call it is handed to.
const SecretSchema *schema()
{
    // Items are matched by their attributes only, whatever schema name they were saved with.
    static const SecretSchema itemSchema = {
        "com.velmora.corvane.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &itemSchema;
}

// Owns a GHashTable of attributes built from texts.
struct Attributes
{
    GHashTable *table;

    // Without an account the table holds the service alone and so matches the items of all its
    // accounts. Both free functions are set, so the table owns its keys and its values.
    explicit Attributes(const QString &service, const std::optional<QString> &account = std::nullopt)
        : table(secret().hash_table_new_full(secret().str_hash, secret().str_equal, secret().free, secret().free))
    {
        const SecretLibrary &glib = secret();
        // The literal key is duplicated too, because the table frees its keys with g_free. The
        // UTF-8 temporary lives until the end of the statement, long enough to be copied.
        glib.hash_table_insert(table, glib.duplicate("service"), glib.duplicate(service.toUtf8().constData()));
        if (account)
            glib.hash_table_insert(table, glib.duplicate("account"), glib.duplicate(account->toUtf8().constData()));
    }
    ~Attributes() { secret().hash_table_unref(table); }
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;
};

// The items a search found; an error is kept apart from "nothing found". Never unlocks: an
// item in a locked collection is found, and says it is locked.
struct Search
{
    GList *items = nullptr;
    bool failed = false;

    // Runs the search to its end and keeps no hold on the attributes, so a temporary Attributes
    // will do. Without SECRET_SEARCH_ALL in the flags at most one item comes back.
    Search(const Attributes &attributes, int flags, GCancellable *cancellable)
    {
        GError *error = nullptr;
        // A null service makes libsecret use its default service.
        items = secret().service_search_sync(nullptr, schema(), attributes.table, SecretSearchFlags(flags), cancellable,
                                             &error);
        if (error) {
            failed = true;
            secret().error_free(error);
        }
    }
    // Gives up the list and the reference held on each item; a search that found nothing has a
    // null list, which GLib accepts.
    ~Search() { secret().list_free_full(items, secret().object_unref); }
    Search(const Search &) = delete;
    Search &operator=(const Search &) = delete;

    // The item is borrowed: it is valid only as long as this Search, so callers keep the Search in
    // a named variable.
    SecretItem *first() const { return items ? static_cast<SecretItem *>(items->data) : nullptr; }
};

// A reference to a GObject, given up at the end of the scope.
template<typename T>
struct Owned
{
    T *object = nullptr;
    // Takes over the caller's reference and adds none, which fits the calls here that return a new
    // reference.
    explicit Owned(T *o = nullptr) : object(o) {}
    ~Owned()
    {
        if (object)
            secret().object_unref(object);
    }
    // A copy would give up the same reference twice.
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    T *get() const { return object; }
    explicit operator bool() const { return object != nullptr; }
};

// The collection new items go to (the keyring's default), or none when it is not made yet;
// `failed` when the keyring did not answer.
struct DefaultCollection
{
    Owned<SecretService> service;
    Owned<SecretCollection> collection;
    bool failed = false;

    // Three results: `failed`, a collection, or neither of them when the "default" alias points to
    // nothing. Callers must test `failed` first, since the collection is null in that case too.
    explicit DefaultCollection(GCancellable *cancellable)
    {
        GError *error = nullptr;
        service.object = secret().service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
        if (error) {
            secret().error_free(error);
            // GLib wants the error pointer null when it is handed to the next call.
            error = nullptr;
        }
        if (!service) {
            failed = true;
            return;
        }
        collection.object = secret().collection_for_alias_sync(service.get(), "default", SECRET_COLLECTION_NONE,
                                                               cancellable, &error);
        if (error) {
            failed = true;
            secret().error_free(error);
        }
    }
};

} // namespace

// The calls under way, each with the cancellable that `abandon` ends it by. Ending an unlock's
// cancellable makes libsecret dismiss its prompt.
struct SecretServiceKeychain::Calls
{
    std::mutex lock;
    // Is not set back, so after `abandon` the object makes no more calls.
    bool abandoned = false;
    // The pointers are borrowed from the Call objects, each of which takes its entry out before
    // giving up its reference.
    QList<GCancellable *> running;
};

namespace {

// One call's cancellable, registered for `abandon`; none after it (the call is not made).
class Call
{
public:
    // Must be the first step of a method, and be tested: it stays empty when the library did not
    // load or the calls were abandoned.
    explicit Call(SecretServiceKeychain::Calls &calls) : m_calls(calls)
    {
        if (!secret().loaded)
            return;
        // The flag is tested and the entry added under one lock. An `abandon` from another thread
        // therefore either finds this cancellable in the list or has set the flag before it is
        // looked at.
        const std::lock_guard locker(m_calls.lock);
        if (m_calls.abandoned)
            return;
        m_cancellable = secret().cancellable_new();
        m_calls.running.append(m_cancellable);
    }
    ~Call()
    {
        if (!m_cancellable)
            return;
        {
            // Taken out under the lock before the reference goes, so `abandon` cannot cancel an
            // object that is already freed.
            const std::lock_guard locker(m_calls.lock);
            m_calls.running.removeOne(m_cancellable);
        }
        secret().object_unref(m_cancellable);
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    explicit operator bool() const { return m_cancellable != nullptr; }
    GCancellable *cancellable() const { return m_cancellable; }

private:
    // A reference into the keychain object, which must therefore outlive its running calls.
    SecretServiceKeychain::Calls &m_calls;
    GCancellable *m_cancellable = nullptr;
};

// Whether the default collection is locked now (or not made): what a write refused for.
bool defaultCollectionClosed(GCancellable *cancellable)
{
    const DefaultCollection target(cancellable);
    return !target.failed && (!target.collection || secret().collection_get_locked(target.collection.get()));
}

} // namespace

SecretServiceKeychain::SecretServiceKeychain() : m_calls(std::make_unique<Calls>()) {}

// Neither cancels nor waits for calls under way: they must have returned before the object goes.
SecretServiceKeychain::~SecretServiceKeychain() = default;

KeychainRead SecretServiceKeychain::read(const QString &service, const QString &account)
{
    const Call call(*m_calls);
    if (!call)
        return KeychainRead::failed();
    // Loads the secret along with the item, so that item_get_secret below has a value to hand out.
    const Search search(Attributes(service, account), SECRET_SEARCH_LOAD_SECRETS, call.cancellable());
    if (search.failed)
        return KeychainRead::failed();
    SecretItem *item = search.first();
    if (!item)
        return KeychainRead::missing();
    // There but unreadable until the keyring is unlocked: never "missing".
    if (secret().item_get_locked(item))
        return KeychainRead::locked();
    SecretValue *value = secret().item_get_secret(item);
    if (!value)
        return KeychainRead::failed();
    gsize length = 0;
    const gchar *bytes = secret().value_get(value, &length);
    // Copies the bytes before the value that owns them is given up. The length is passed along, so
    // zero bytes inside a secret survive.
    QByteArray data(bytes, qsizetype(length));
    secret().value_unref(value);
    return KeychainRead::found(std::move(data));
}

// Changes an existing item and does not make one: Missing tells the caller that `add` is needed.
// The item stays in whatever collection it was found in.
KeychainBackend::WriteStatus SecretServiceKeychain::update(const QString &service, const QString &account,
                                                           const QByteArray &data)
{
    const Call call(*m_calls);
    if (!call)
        return WriteStatus::Failed;
    const Search search(Attributes(service, account), SECRET_SEARCH_NONE, call.cancellable());
    if (search.failed)
        return WriteStatus::Failed;
    SecretItem *item = search.first();
    if (!item)
        return WriteStatus::Missing;
    if (secret().item_get_locked(item))
        return WriteStatus::Locked;
    SecretValue *value = secret().value_new(data.constData(), data.size(), "text/plain");
    GError *error = nullptr;
    const bool saved = secret().item_set_secret_sync(item, value, call.cancellable(), &error);
    secret().value_unref(value);
    if (error)
        secret().error_free(error);
    if (saved)
        return WriteStatus::Written;
    // Locked since the search (a time-out, the user's lock): a hold, not a refusal.
    const Search again(Attributes(service, account), SECRET_SEARCH_NONE, call.cancellable());
    // Locked is reported only for an item seen to be locked. When the second search fails or finds
    // nothing, as after `abandon` has cancelled the call, the answer is Failed.
    return again.first() && secret().item_get_locked(again.first()) ? WriteStatus::Locked : WriteStatus::Failed;
}

// Makes a new item in the default collection. Locked also stands for a default collection that
// does not exist yet; `unlock` deals with both cases.
KeychainBackend::WriteStatus SecretServiceKeychain::add(const QString &service, const QString &account,
                                                        const QString &label, const QByteArray &data)
{
    const Call call(*m_calls);
    if (!call)
        return WriteStatus::Failed;
    const DefaultCollection target(call.cancellable());
    if (target.failed)
        return WriteStatus::Failed;
    // libsecret's own store would unlock (or make) the collection first, with a prompt; here
    // that is the caller's to ask for, at a moment of its choosing.
    if (!target.collection || secret().collection_get_locked(target.collection.get()))
        return WriteStatus::Locked;
    const Attributes attributes(service, account);
    SecretValue *value = secret().value_new(data.constData(), data.size(), "text/plain");
    GError *error = nullptr;
    // SECRET_ITEM_CREATE_NONE does not replace an item with the same attributes, so `update` has
    // to be tried first for an account that may already be stored.
    Owned<SecretItem> item(secret().item_create_sync(target.collection.get(), schema(), attributes.table,
                                                     label.toUtf8().constData(), value, SECRET_ITEM_CREATE_NONE,
                                                     call.cancellable(), &error));
    secret().value_unref(value);
    if (error)
        secret().error_free(error);
    if (item)
        return WriteStatus::Written;
    // The collection may have been locked between the check above and the write, so its state is
    // asked for again.
    return defaultCollectionClosed(call.cancellable()) ? WriteStatus::Locked : WriteStatus::Failed;
}

// Gives nothing both when the search failed and when it found no item, so the caller cannot tell
// these apart. An empty list means that items were found but none carried an account.
std::optional<QStringList> SecretServiceKeychain::accounts(const QString &service)
{
    const Call call(*m_calls);
    if (!call)
        return std::nullopt;
    // The attributes of an item in a locked collection are there to read.
    const Search search(Attributes(service), SECRET_SEARCH_ALL, call.cancellable());
    if (search.failed || !search.items)
        return std::nullopt;
    QStringList names;
    for (GList *node = search.items; node; node = node->next) {
        GHashTable *attributes = secret().item_get_attributes(static_cast<SecretItem *>(node->data));
        if (!attributes)
            continue;
        // The text belongs to the table, so it is copied into a QString before the table is given
        // up.
        if (const auto *account = static_cast<const gchar *>(secret().hash_table_lookup(attributes, "account")))
            names.append(QString::fromUtf8(account));
        secret().hash_table_unref(attributes);
    }
    return names;
}

void SecretServiceKeychain::remove(const QString &service, const QString &account)
{
    const Call call(*m_calls);
    if (!call)
        return;
    // Asks for all matches, so several items with the same attributes are deleted together. A
    // failed search leaves the list empty and nothing happens.
    const Search search(Attributes(service, account), SECRET_SEARCH_ALL, call.cancellable());
    for (GList *node = search.items; node; node = node->next) {
        auto *item = static_cast<SecretItem *>(node->data);
        // Locked items stay in the keyring, and the caller is not told, since the method returns
        // nothing.
        if (secret().item_get_locked(item))
            continue;
        GError *error = nullptr;
        secret().item_delete_sync(item, call.cancellable(), &error);
        if (error)
            secret().error_free(error);
    }
}

// Tells whether a read or write of this account would meet a lock. Missing means that there is no
// default collection, not that the item is absent: without an item but with an open default
// collection the answer is Unlocked.
KeyringState SecretServiceKeychain::state(const QString &service, const QString &account)
{
    const Call call(*m_calls);
    if (!call)
        return KeyringState::Unavailable;
    // The item's own collection, wherever an earlier run put it; else where a new one goes.
    const Search search(Attributes(service, account), SECRET_SEARCH_NONE, call.cancellable());
    if (search.failed)
        return KeyringState::Unavailable;
    if (SecretItem *item = search.first())
        return secret().item_get_locked(item) ? KeyringState::Locked : KeyringState::Unlocked;
    const DefaultCollection target(call.cancellable());
    if (target.failed)
        return KeyringState::Unavailable;
    if (!target.collection)
        return KeyringState::Missing;
    return secret().collection_get_locked(target.collection.get()) ? KeyringState::Locked : KeyringState::Unlocked;
}

// Opens what `state` looked at: the item if there is one, else the default collection, else a new
// collection. It blocks while the desktop's prompt is open, and no lock is held meanwhile, so
// `abandon` can end it from another thread.
KeychainBackend::UnlockResult SecretServiceKeychain::unlock(const QString &service, const QString &account)
{
    const Call call(*m_calls);
    if (!call)
        return UnlockResult::Failed;
    GError *error = nullptr;
    // A prompt the user cancelled gives no error; one `abandon` dismissed gives "cancelled".
    const auto answered = [&](bool done) {
        if (!error)
            return done ? UnlockResult::Unlocked : UnlockResult::Dismissed;
        secret().error_free(error);
        const std::lock_guard locker(m_calls->lock);
        return m_calls->abandoned ? UnlockResult::Dismissed : UnlockResult::Failed;
    };
    const Search search(Attributes(service, account), SECRET_SEARCH_NONE, call.cancellable());
    if (search.failed)
        return UnlockResult::Failed;
    const DefaultCollection target(call.cancellable());
    if (target.failed)
        return UnlockResult::Failed;
    // The pointer is borrowed from `search` or `target`, which both live until the method returns.
    gpointer object = search.first() ? gpointer(search.first()) : gpointer(target.collection.get());
    if (!object) {
        // No keyring made yet: the desktop asks for the new one's password.
        Owned<SecretCollection> made(secret().collection_create_sync(target.service.get(), "Login", "default",
                                                                     SECRET_COLLECTION_CREATE_NONE, call.cancellable(),
                                                                     &error));
        // `made` is tested first because it is null when creation failed or was dismissed. A
        // collection that was made but is still locked counts as not done.
        return answered(bool(made) && !secret().collection_get_locked(made.get()));
    }
    GList *objects = secret().list_append(nullptr, object);
    GList *unlocked = nullptr;
    const gint count = secret().service_unlock_sync(target.service.get(), objects, call.cancellable(), &unlocked, &error);
    secret().list_free(objects);
    // The two lists are freed differently: `objects` holds a borrowed pointer, so only its node
    // goes, while `unlocked` holds references of its own.
    secret().list_free_full(unlocked, secret().object_unref);
    // One object was passed in, so a count of 1 means it was opened and 0 that it was not.
    return answered(count > 0);
}

// Meant to be called while other threads are blocked in a call. It does not wait for them: each
// returns by itself once its request sees the cancellation.
void SecretServiceKeychain::abandon()
{
    const std::lock_guard locker(m_calls->lock);
    m_calls->abandoned = true;
    // Cancelling under the lock keeps each object alive, as a Call needs the same lock to take its
    // entry out. When the library did not load the list is empty, so the null function pointer is
    // not called.
    for (GCancellable *cancellable : std::as_const(m_calls->running))
        secret().cancellable_cancel(cancellable);
}

} // namespace corvane
