#include "store/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <dlfcn.h>

#include <type_traits>

namespace corvane {

namespace {

// libsecret and the GLib calls made with it, opened the first time the keyring is used: the
// library and what it loads (GIO, GObject, libgcrypt) take milliseconds to load and relocate,
// which every start would otherwise pay before its window shows. Without the library every call
// fails, as with a keyring that does not answer.
struct SecretLibrary
{
    bool loaded = false;
    decltype(&secret_service_search_sync) service_search_sync = nullptr;
    decltype(&secret_item_get_locked) item_get_locked = nullptr;
    decltype(&secret_item_get_secret) item_get_secret = nullptr;
    decltype(&secret_item_get_attributes) item_get_attributes = nullptr;
    decltype(&secret_item_set_secret_sync) item_set_secret_sync = nullptr;
    decltype(&secret_value_new) value_new = nullptr;
    decltype(&secret_value_get) value_get = nullptr;
    decltype(&secret_value_unref) value_unref = nullptr;
    decltype(&secret_password_storev_binary_sync) password_storev_binary_sync = nullptr;
    decltype(&secret_password_clearv_sync) password_clearv_sync = nullptr;
    decltype(&g_hash_table_new_full) hash_table_new_full = nullptr;
    decltype(&g_hash_table_insert) hash_table_insert = nullptr;
    decltype(&g_hash_table_lookup) hash_table_lookup = nullptr;
    decltype(&g_hash_table_unref) hash_table_unref = nullptr;
    decltype(&g_str_hash) str_hash = nullptr;
    decltype(&g_str_equal) str_equal = nullptr;
    decltype(&g_strdup) duplicate = nullptr;
    decltype(&g_free) free = nullptr;
    decltype(&g_error_free) error_free = nullptr;
    decltype(&g_list_free_full) list_free_full = nullptr;
    decltype(&g_object_unref) object_unref = nullptr;
};

const SecretLibrary &secret()
{
    static const SecretLibrary library = [] {
        SecretLibrary l;
        void *handle = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            qWarning("action=keyring_open outcome=failed reason=%s", dlerror());
            return l;
        }
        bool found = true;
        // The GLib and GObject calls come from the libraries libsecret itself loads.
        auto resolve = [&](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            if (!function && found)
                qWarning("action=keyring_open outcome=failed reason=%s not found in libsecret-1.so.0", name);
            found = found && function;
        };
        resolve(l.service_search_sync, "secret_service_search_sync");
        resolve(l.item_get_locked, "secret_item_get_locked");
        resolve(l.item_get_secret, "secret_item_get_secret");
        resolve(l.item_get_attributes, "secret_item_get_attributes");
        resolve(l.item_set_secret_sync, "secret_item_set_secret_sync");
        resolve(l.value_new, "secret_value_new");
        resolve(l.value_get, "secret_value_get");
        resolve(l.value_unref, "secret_value_unref");
        resolve(l.password_storev_binary_sync, "secret_password_storev_binary_sync");
        resolve(l.password_clearv_sync, "secret_password_clearv_sync");
        resolve(l.hash_table_new_full, "g_hash_table_new_full");
        resolve(l.hash_table_insert, "g_hash_table_insert");
        resolve(l.hash_table_lookup, "g_hash_table_lookup");
        resolve(l.hash_table_unref, "g_hash_table_unref");
        resolve(l.str_hash, "g_str_hash");
        resolve(l.str_equal, "g_str_equal");
        resolve(l.duplicate, "g_strdup");
        resolve(l.free, "g_free");
        resolve(l.error_free, "g_error_free");
        resolve(l.list_free_full, "g_list_free_full");
        resolve(l.object_unref, "g_object_unref");
        l.loaded = found;
        return l;
    }();
    return library;
}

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

    explicit Attributes(const QString &service, const std::optional<QString> &account = std::nullopt)
        : table(secret().hash_table_new_full(secret().str_hash, secret().str_equal, secret().free, secret().free))
    {
        const SecretLibrary &glib = secret();
        glib.hash_table_insert(table, glib.duplicate("service"), glib.duplicate(service.toUtf8().constData()));
        if (account)
            glib.hash_table_insert(table, glib.duplicate("account"), glib.duplicate(account->toUtf8().constData()));
    }
    ~Attributes() { secret().hash_table_unref(table); }
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;
};

// The items a search found; an error is kept apart from "nothing found".
struct Search
{
    GList *items = nullptr;
    bool failed = false;

    Search(const Attributes &attributes, int flags)
    {
        GError *error = nullptr;
        items = secret().service_search_sync(nullptr, schema(), attributes.table, SecretSearchFlags(flags), nullptr,
                                             &error);
        if (error) {
            failed = true;
            secret().error_free(error);
        }
    }
    ~Search() { secret().list_free_full(items, secret().object_unref); }
    Search(const Search &) = delete;
    Search &operator=(const Search &) = delete;

    SecretItem *first() const { return items ? static_cast<SecretItem *>(items->data) : nullptr; }
};

} // namespace

KeychainRead SecretServiceKeychain::read(const QString &service, const QString &account)
{
    if (!secret().loaded)
        return KeychainRead::failed();
    const Search search(Attributes(service, account), SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    if (search.failed)
        return KeychainRead::failed();
    SecretItem *item = search.first();
    if (!item)
        return KeychainRead::missing();
    // A locked item (the user refused to unlock) is there but unreadable: never "missing".
    if (secret().item_get_locked(item))
        return KeychainRead::failed();
    SecretValue *value = secret().item_get_secret(item);
    if (!value)
        return KeychainRead::failed();
    gsize length = 0;
    const gchar *bytes = secret().value_get(value, &length);
    QByteArray data(bytes, qsizetype(length));
    secret().value_unref(value);
    return KeychainRead::found(std::move(data));
}

KeychainBackend::UpdateStatus SecretServiceKeychain::update(const QString &service, const QString &account,
                                                            const QByteArray &data)
{
    if (!secret().loaded)
        return UpdateStatus::Failed;
    const Search search(Attributes(service, account), SECRET_SEARCH_UNLOCK);
    if (search.failed)
        return UpdateStatus::Failed;
    SecretItem *item = search.first();
    if (!item)
        return UpdateStatus::Missing;
    if (secret().item_get_locked(item))
        return UpdateStatus::Failed;
    SecretValue *value = secret().value_new(data.constData(), data.size(), "text/plain");
    GError *error = nullptr;
    const bool saved = secret().item_set_secret_sync(item, value, nullptr, &error);
    secret().value_unref(value);
    if (error)
        secret().error_free(error);
    return saved ? UpdateStatus::Updated : UpdateStatus::Failed;
}

bool SecretServiceKeychain::add(const QString &service, const QString &account, const QString &label,
                                const QByteArray &data)
{
    if (!secret().loaded)
        return false;
    const Attributes attributes(service, account);
    SecretValue *value = secret().value_new(data.constData(), data.size(), "text/plain");
    GError *error = nullptr;
    const bool saved = secret().password_storev_binary_sync(schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                            label.toUtf8().constData(), value, nullptr, &error);
    secret().value_unref(value);
    if (error)
        secret().error_free(error);
    return saved;
}

std::optional<QStringList> SecretServiceKeychain::accounts(const QString &service)
{
    if (!secret().loaded)
        return std::nullopt;
    const Search search(Attributes(service), SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    if (search.failed || !search.items)
        return std::nullopt;
    QStringList names;
    for (GList *node = search.items; node; node = node->next) {
        GHashTable *attributes = secret().item_get_attributes(static_cast<SecretItem *>(node->data));
        if (!attributes)
            continue;
        if (const auto *account = static_cast<const gchar *>(secret().hash_table_lookup(attributes, "account")))
            names.append(QString::fromUtf8(account));
        secret().hash_table_unref(attributes);
    }
    return names;
}

void SecretServiceKeychain::remove(const QString &service, const QString &account)
{
    if (!secret().loaded)
        return;
    GError *error = nullptr;
    secret().password_clearv_sync(schema(), Attributes(service, account).table, nullptr, &error);
    if (error)
        secret().error_free(error);
}

} // namespace corvane
