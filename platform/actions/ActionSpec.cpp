/*
 * Builds action descriptions with chaining setters and derives a JSON Schema for their text
 * inputs. The destructive flag and the contract can be set in either order: whichever comes second
 * copies the flag into the contract's destructive and requires_confirmation fields. encode puts
 * the unavailable reason and the encoder's presence ahead of the stored encoder.
 */
#include "platform/actions/ActionSpec.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace pemu_actions {

std::string derive_input(const std::vector<TextInputField>& fields) {
    // ordered_json keeps properties in input order; a field "name" with description "New name" and
    // hint "connection name" gives
    // {"type":"object","properties":{"name":{"type":"string","description":"New
    // name","examples":["connection name"]}},"additionalProperties":false}.
    nlohmann::ordered_json properties = nlohmann::ordered_json::object();
    for (const auto& field : fields) {
        nlohmann::ordered_json property = {{"type", "string"}};
        if (!field.description.empty()) {
            property["description"] = field.description;
        }
        if (!field.hint.empty()) {
            property["examples"] = nlohmann::ordered_json::array({field.hint});
        }
        properties[field.name] = std::move(property);
    }
    nlohmann::ordered_json schema = {
        {"type", "object"},
        {"properties", std::move(properties)},
        {"additionalProperties", false},
    };
    return schema.dump();
}

ActionSpec::ActionSpec(std::string id, std::string title, ActionEncoder encoder)
    : m_id(std::move(id)), m_title(std::move(title)), m_encoder(std::move(encoder)) {}

ActionSpec& ActionSpec::with_description(std::string description) {
    m_description = std::move(description);
    return *this;
}

ActionSpec& ActionSpec::with_unavailable(std::string code, std::string message) {
    m_unavailable = UnavailableReason{std::move(code), std::move(message)};
    return *this;
}

ActionSpec& ActionSpec::with_operation_type(OperationType type) {
    m_operation_type = type;
    return *this;
}

ActionSpec& ActionSpec::with_text_input(std::string name, std::string description,
                                        std::string hint) {
    // The lookup runs before name is moved into the field below; a replaced input keeps its
    // original position.
    auto same = std::find_if(m_inputs.begin(), m_inputs.end(),
                             [&](const TextInputField& f) { return f.name == name; });
    TextInputField field{std::move(name), std::move(description), std::move(hint)};
    if (same != m_inputs.end()) {
        *same = std::move(field);
    } else {
        m_inputs.push_back(std::move(field));
    }
    return *this;
}

ActionSpec& ActionSpec::destructive() {
    m_destructive = true;
    if (m_contract) {
        m_contract->destructive = true;
        m_contract->requires_confirmation = true;
    }
    return *this;
}

ActionSpec& ActionSpec::with_contract(Contract contract) {
    // Flags are only raised here, never cleared: a contract already marked destructive stays so on
    // a non-destructive spec.
    contract.destructive = contract.destructive || m_destructive;
    contract.requires_confirmation = contract.requires_confirmation || m_destructive;
    m_contract = std::move(contract);
    return *this;
}

ActionResult<EncodedAction> ActionSpec::encode(const ActionArgs& args) const {
    if (m_unavailable) {
        // Unavailability is checked first, so it is reported even for a spec without an encoder;
        // the error kind is empty, so to_string shows only the message.
        return action_fail("", m_unavailable->code, m_unavailable->message);
    }
    if (!m_encoder) {
        return action_fail("", "no_encoder", "the action \"" + m_id + "\" has no encoder");
    }
    return m_encoder(args);
}

} // namespace pemu_actions
