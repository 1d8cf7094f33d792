/*
 * Reaches the desktop keyring through libsecret's blocking calls, all keyed by one schema with
 * five attributes. lookup names all five, so an item given for another host, port or user is not
 * found. store first clears the connection's items of that kind by connection-id and kind only,
 * then writes the new one. forget clears by connection-id alone, so items of every kind go. Each
 * GError is turned into one sentence and freed by take_error.
 */
#include "credentials/Keyring.h"

#include <libsecret/secret.h>

#include <string>

namespace remote::credentials {

namespace {

// Built once on first use and passed by address to every call, so lookups, stores and clears agree
// on the name and attribute types; the entry with a null name ends the attribute list.
const SecretSchema& schema() {
    static const SecretSchema value = {"org.pemu.Remote.Credential",
                                       SECRET_SCHEMA_NONE,
                                       {{"connection-id", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
                                        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
    return value;
}

/// Takes a GError and turns it into the failure's sentence.
std::string take_error(GError* error, std::string_view what) {
    // A call that failed without setting an error still gives a sentence: take_error(nullptr,
    // "keyring store") yields "keyring store: unknown error".
    std::string text = std::string(what) + ": " + (error != nullptr ? error->message : "unknown error");
    if (error != nullptr) {
        g_error_free(error);
    }
    return text;
}

} // namespace

std::optional<std::string> Keyring::unavailable_reason() {
    GError* error = nullptr;
    // Opening a session with the service is the whole probe: a non-null reference means some
    // Secret Service answered, and it is only held to be released again.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) {
        return "No desktop keyring (Secret Service) answered, so the secret cannot be remembered.";
    }
    g_object_unref(service);
    if (error != nullptr) {
        g_error_free(error);
    }
    return std::nullopt;
}

support::Result<std::optional<SecretText>> Keyring::lookup(const SecretScope& scope, SecretKind kind) {
    GError* error = nullptr;
    const std::string kind_name(kind_text(kind));
    // The attributes are name/value pairs ended by nullptr; the port is passed as gint to match
    // its INTEGER attribute, and the nonpageable variant returns the secret in memory kept from
    // being swapped out.
    gchar* found = secret_password_lookup_nonpageable_sync(
        &schema(), nullptr, &error, "connection-id", scope.connection_id.c_str(), "kind", kind_name.c_str(),
        "host", scope.host.c_str(), "port", static_cast<gint>(scope.port), "user", scope.user.c_str(),
        nullptr);
    if (error != nullptr) {
        return support::fail(take_error(error, "keyring lookup"));
    }
    // No error and no result means no item matched all five attributes, which is an empty answer,
    // not a failure.
    if (found == nullptr) {
        return std::optional<SecretText>();
    }
    // The secret is copied into a SecretText before the library's buffer is released.
    SecretText secret = SecretText::copy_of(found);
    secret_password_free(found); // wipes the library's copy
    return std::optional<SecretText>(std::move(secret));
}

support::Result<void> Keyring::store(const SecretScope& scope, SecretKind kind, const SecretText& secret) {
    GError* error = nullptr;
    const std::string kind_name(kind_text(kind));
    // An item kept for an earlier host, port or user of this connection goes first.
    secret_password_clear_sync(&schema(), nullptr, &error, "connection-id", scope.connection_id.c_str(),
                               "kind", kind_name.c_str(), nullptr);
    if (error != nullptr) {
        return support::fail(take_error(error, "keyring clear"));
    }
    // The label shown in the keyring falls back to the host when the connection has no name.
    const std::string label = scope.connection_name.empty() ? scope.host : scope.connection_name;
    const gboolean stored = secret_password_store_sync(
        &schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error, "connection-id",
        scope.connection_id.c_str(), "kind", kind_name.c_str(), "host", scope.host.c_str(), "port",
        static_cast<gint>(scope.port), "user", scope.user.c_str(), nullptr);
    // A store may report FALSE without setting an error; take_error then ends the sentence in
    // "unknown error".
    if (stored == FALSE || error != nullptr) {
        return support::fail(take_error(error, "keyring store"));
    }
    return {};
}

support::Result<void> Keyring::forget(std::string_view connection_id) {
    GError* error = nullptr;
    const std::string id(connection_id);
    // Only connection-id is named, so items of every kind for this connection match and are
    // removed.
    secret_password_clear_sync(&schema(), nullptr, &error, "connection-id", id.c_str(), nullptr);
    if (error != nullptr) {
        return support::fail(take_error(error, "keyring clear"));
    }
    return {};
}

} // namespace remote::credentials
