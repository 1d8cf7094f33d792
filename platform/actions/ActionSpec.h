#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/actions/ActionArgs.h"
#include "platform/actions/EncodedAction.h"

namespace pemu_actions {

/// The kind of work an operation does: 1 live (touches a session or the network), 2 view
/// (navigation only).
enum class OperationType : std::uint8_t { Live = 1, View = 2 };

/// Why an action cannot run now: a snake_case code and an English message.
struct UnavailableReason {
    std::string code;
    std::string message;
    friend bool operator==(const UnavailableReason&, const UnavailableReason&) = default;
};

/// What an action promises its invoker. The application chooses `names` ("network",
/// "session", ...); `destructive` and `requires_confirmation` are filled by the framework
/// from the action spec.
struct Contract {
    std::vector<std::string> names;
    bool destructive = false;
    bool requires_confirmation = false;
    friend bool operator==(const Contract&, const Contract&) = default;
};

/// One named text input of an action, as shown to the invoker.
struct TextInputField {
    std::string name;
    std::string description;  ///< what the text is for ("New name")
    std::string hint;         ///< a short example or hint ("connection name")
    friend bool operator==(const TextInputField&, const TextInputField&) = default;
};

/// The JSON Schema (compact text) of an object whose members are the given text inputs, all
/// strings, none required. An empty list gives the schema of an empty object.
std::string derive_input(const std::vector<TextInputField>& fields);

/// Turns the invoker's arguments into an encoded action.
using ActionEncoder = std::function<ActionResult<EncodedAction>(const ActionArgs&)>;

/// Describes one action a resource offers. Built with the chaining setters below; all are
/// cheap and cannot fail. Used on the UI thread.
class ActionSpec {
public:
    ActionSpec(std::string id, std::string title, ActionEncoder encoder);

    ActionSpec& with_description(std::string description);
    ActionSpec& with_unavailable(std::string code, std::string message);
    ActionSpec& with_operation_type(OperationType type);
    /// Adds a named text input; a second input of the same name replaces the first.
    ActionSpec& with_text_input(std::string name, std::string description, std::string hint);
    /// Marks the action destructive (it deletes or overwrites something); the contract
    /// then says so and asks for confirmation.
    ActionSpec& destructive();
    /// Attaches the contract; its framework fields are taken from this spec.
    ActionSpec& with_contract(Contract contract);

    [[nodiscard]] const std::string& id() const { return m_id; }
    [[nodiscard]] const std::string& title() const { return m_title; }
    [[nodiscard]] const std::optional<std::string>& description() const { return m_description; }
    [[nodiscard]] const std::optional<UnavailableReason>& unavailable() const {
        return m_unavailable;
    }
    [[nodiscard]] std::optional<OperationType> operation_type() const { return m_operation_type; }
    [[nodiscard]] const std::vector<TextInputField>& inputs() const { return m_inputs; }
    /// The JSON Schema of the inputs (`derive_input`).
    [[nodiscard]] std::string input_schema() const { return derive_input(m_inputs); }
    [[nodiscard]] bool is_destructive() const { return m_destructive; }
    [[nodiscard]] const std::optional<Contract>& contract() const { return m_contract; }

    /// Runs the encoder. Refuses with the unavailable reason's code and message when the
    /// action is unavailable, and with "no_encoder" when the action spec has none.
    [[nodiscard]] ActionResult<EncodedAction> encode(const ActionArgs& args) const;

private:
    std::string m_id;
    std::string m_title;
    ActionEncoder m_encoder;
    std::optional<std::string> m_description;
    std::optional<UnavailableReason> m_unavailable;
    std::optional<OperationType> m_operation_type;
    std::vector<TextInputField> m_inputs;
    bool m_destructive = false;
    std::optional<Contract> m_contract;
};

} // namespace pemu_actions
