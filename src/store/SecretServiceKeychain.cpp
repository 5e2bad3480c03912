#include "store/SecretServiceKeychain.h"

#include <libsecret/secret.h>

namespace corvane {

namespace {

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
        : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free))
    {
        g_hash_table_insert(table, g_strdup("service"), g_strdup(service.toUtf8().constData()));
        if (account)
            g_hash_table_insert(table, g_strdup("account"), g_strdup(account->toUtf8().constData()));
    }
    ~Attributes() { g_hash_table_unref(table); }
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
        items = secret_service_search_sync(nullptr, schema(), attributes.table, SecretSearchFlags(flags), nullptr,
                                           &error);
        if (error) {
            failed = true;
            g_error_free(error);
        }
    }
    ~Search() { g_list_free_full(items, g_object_unref); }
    Search(const Search &) = delete;
    Search &operator=(const Search &) = delete;

    SecretItem *first() const { return items ? SECRET_ITEM(items->data) : nullptr; }
};

} // namespace

KeychainRead SecretServiceKeychain::read(const QString &service, const QString &account)
{
    const Search search(Attributes(service, account), SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    if (search.failed)
        return KeychainRead::failed();
    SecretItem *item = search.first();
    if (!item)
        return KeychainRead::missing();
    // A locked item (the user refused to unlock) is there but unreadable: never "missing".
    if (secret_item_get_locked(item))
        return KeychainRead::failed();
    SecretValue *value = secret_item_get_secret(item);
    if (!value)
        return KeychainRead::failed();
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    QByteArray data(bytes, qsizetype(length));
    secret_value_unref(value);
    return KeychainRead::found(std::move(data));
}

KeychainBackend::UpdateStatus SecretServiceKeychain::update(const QString &service, const QString &account,
                                                            const QByteArray &data)
{
    const Search search(Attributes(service, account), SECRET_SEARCH_UNLOCK);
    if (search.failed)
        return UpdateStatus::Failed;
    SecretItem *item = search.first();
    if (!item)
        return UpdateStatus::Missing;
    if (secret_item_get_locked(item))
        return UpdateStatus::Failed;
    SecretValue *value = secret_value_new(data.constData(), data.size(), "text/plain");
    GError *error = nullptr;
    const bool saved = secret_item_set_secret_sync(item, value, nullptr, &error);
    secret_value_unref(value);
    if (error)
        g_error_free(error);
    return saved ? UpdateStatus::Updated : UpdateStatus::Failed;
}

bool SecretServiceKeychain::add(const QString &service, const QString &account, const QString &label,
                                const QByteArray &data)
{
    const Attributes attributes(service, account);
    SecretValue *value = secret_value_new(data.constData(), data.size(), "text/plain");
    GError *error = nullptr;
    const bool saved = secret_password_storev_binary_sync(schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                          label.toUtf8().constData(), value, nullptr, &error);
    secret_value_unref(value);
    if (error)
        g_error_free(error);
    return saved;
}

std::optional<QStringList> SecretServiceKeychain::accounts(const QString &service)
{
    const Search search(Attributes(service), SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    if (search.failed || !search.items)
        return std::nullopt;
    QStringList names;
    for (GList *node = search.items; node; node = node->next) {
        GHashTable *attributes = secret_item_get_attributes(SECRET_ITEM(node->data));
        if (!attributes)
            continue;
        if (const auto *account = static_cast<const gchar *>(g_hash_table_lookup(attributes, "account")))
            names.append(QString::fromUtf8(account));
        g_hash_table_unref(attributes);
    }
    return names;
}

void SecretServiceKeychain::remove(const QString &service, const QString &account)
{
    GError *error = nullptr;
    secret_password_clearv_sync(schema(), Attributes(service, account).table, nullptr, &error);
    if (error)
        g_error_free(error);
}

} // namespace corvane
