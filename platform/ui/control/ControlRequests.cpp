/*
 * Answers one control request line. After a nesting-depth check it parses the line as a JSON
 * object, takes its integer id, and runs the handler that the fixed table kOps names for "op". A
 * handler returns an Answer: JSON members merged after id and ok:true, a Refusal that becomes
 * ok:false with a code and a message, or a Deferred screenshot. A Deferred screenshot's text comes
 * later from screenshot_answer, once its writer finishes. Handlers reach the window through
 * ControlTarget, and the OperationBook and the line's descriptors through Extras; those that
 * change the window call state_changed afterwards.
 */
#include "platform/ui/control/ControlRequests.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unistd.h>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/actions/ActionHost.h"
#include "platform/actions/ActionRegistry.h"
#include "platform/ui/Widget.h"
#include "platform/ui/control/ClientConnection.h"
#include "platform/ui/control/RequestIdText.h"
#include "platform/ui/control/ResourceJson.h"
#include "support/Overloaded.h"

namespace pemu_ui::control {

namespace {

using Json = nlohmann::ordered_json;
/// Requests are read into std::map objects: an ordered object looks each new member up among
/// all before it, which makes a request of many members cost their count squared.
using Request = nlohmann::json;

/// What a request may use besides the window: the operations begun through the socket and the
/// descriptors passed with the request line.
struct Extras {
    // Operations begun through this socket, kept so op_poll can follow them after the request that
    // started them.
    OperationBook& operations;
    // The current line's descriptors; op_screenshot moves one of them out.
    std::vector<UniqueFd>& descriptors;
};

/// A screenshot whose answer waits until the picture is written into the client's file.
struct Deferred {
    // Holds the client's file and the rendered picture until the write completes.
    ScreenshotWriter writer;
};

/// A failed request: a snake_case code and an English sentence.
struct Refusal {
    // Machine-readable code, such as invalid_request or unknown_op.
    std::string code;
    std::string message;
};

using Answer = std::variant<Json, Refusal, Deferred>;

// The refusal for a malformed request; the message names the member at fault.
Refusal invalid(std::string message) {
    return Refusal{"invalid_request", std::move(message)};
}

std::string dump(const Json& json) {
    // Titles, labels and answers from the widget may carry bytes that are not UTF-8; the
    // default dump would throw on them, so they come out as U+FFFD instead.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

/// The text member `name` of the request, or a refusal naming it.
std::variant<std::string, Refusal> text_member(const Request& request, const char* name) {
    // A missing member and a member of another type get the same refusal.
    const auto it = request.find(name);
    if (it == request.end() || !it->is_string()) {
        return invalid(fmt::format("\"{}\" must be a string", name));
    }
    return it->get<std::string>();
}

Answer op_hello(ControlTarget& target, const Request&, Extras&) {
    // Identifies the window by process id, application id and title.
    return Json{
        {"pid", static_cast<long long>(::getpid())}, {"app", target.app_id()}, {"title", target.title()}};
}

Answer op_resources(ControlTarget& target, const Request&, Extras&) {
    // The widget's resources for the current document, in the form resources_json gives them.
    return Json{{"resources", resources_json(target.widget().action_resources(target.document()))}};
}

Json outcome_done() {
    return Json{{"outcome", "done"}};
}

Answer run_typed_operation(ControlTarget& target, OperationBook& operations, pemu_actions::OperationType type,
                           const pemu_actions::EncodedAction& action) {
    Widget& widget = target.widget();
    // The widget receives the operation type as its raw byte value.
    const auto declared = static_cast<std::uint8_t>(type);
    // A widget that finishes later answers begin with accepted; one that has no background
    // work for the operation leaves begin to perform, so both are asked in that order.
    const RequestId request = fresh_request_id();
    // Each begin gets a new id, which is recorded and returned only when the widget accepts.
    const BeginOutcome begun = widget.begin_operation(request, declared, action.kind, action.payload);
    if (std::holds_alternative<op::Accepted>(begun)) {
        // The server polls it from now on, so it finishes even when no client asks again.
        operations.begun(request);
        target.state_changed();
        return Json{{"outcome", "accepted"}, {"request", request_id_text(request)}};
    }
    // Done from begin means the operation finished at once; Error refuses without trying perform.
    if (std::holds_alternative<op::Done>(begun)) {
        target.state_changed();
        return outcome_done();
    }
    if (const auto* error = std::get_if<op::Error>(&begun)) {
        return Refusal{"operation_failed", error->message};
    }
    // Begin gave none of the three outcomes above, so the operation is asked of perform_operation
    // instead, which answers directly.
    const PerformOutcome performed = widget.perform_operation(declared, action.kind, action.payload);
    if (std::holds_alternative<op::Done>(performed)) {
        target.state_changed();
        return outcome_done();
    }
    if (const auto* error = std::get_if<op::Error>(&performed)) {
        return Refusal{"operation_failed", error->message};
    }
    // Neither begin nor perform handled this kind of action.
    return Refusal{"not_handled",
                   fmt::format("the window does not handle actions of kind \"{}\"", action.kind)};
}

pemu_actions::ActionContext control_context(ControlTarget& target, std::string label) {
    pemu_actions::ActionContext context;
    // The source id is the app id with ".control" added: an app id "emu" gives "emu.control".
    context.source_id = fmt::format("{}.control", target.app_id());
    context.source_name = "Control socket";
    context.label = std::move(label);
    return context;
}

Answer dispatch_document_action(ControlTarget& target, const pemu_actions::EncodedAction& action,
                                std::string label) {
    // A window without an action host cannot apply document actions at all.
    ActionHost* host = target.widget().action_host();
    if (host == nullptr) {
        return Refusal{"no_action_host", "the window dispatches no document actions"};
    }
    auto dispatched = host->dispatch_with_context(target.registry(), target.document(), action.kind,
                                                  action.payload, control_context(target, std::move(label)));
    if (!dispatched) {
        // The host's own error code and message reach the client unchanged.
        return Refusal{dispatched.error().code, dispatched.error().message};
    }
    target.state_changed();
    return outcome_done();
}

std::variant<pemu_actions::ActionArgs, Refusal> action_args(const Request& request) {
    pemu_actions::ActionArgs args;
    const auto it = request.find("args");
    // A missing or null args member means no arguments, not an error.
    if (it == request.end() || it->is_null()) {
        return args;
    }
    if (!it->is_object()) {
        return invalid("\"args\" must be an object of texts");
    }
    // Every value must be text; the first argument that is not refuses the whole request.
    for (const auto& [name, value] : it->items()) {
        if (!value.is_string()) {
            return invalid(fmt::format("argument \"{}\" must be a string", name));
        }
        args.with_text(name, value.get<std::string>());
    }
    return args;
}

Answer op_do(ControlTarget& target, const Request& request, Extras& extras) {
    auto resource_id = text_member(request, "resource");
    auto action_id = text_member(request, "action");
    auto args = action_args(request);
    // All three members are read before any is checked, and the first refusal in the order
    // resource, action, args is returned.
    for (const Refusal* refusal : {std::get_if<Refusal>(&resource_id), std::get_if<Refusal>(&action_id),
                                   std::get_if<Refusal>(&args)}) {
        if (refusal != nullptr) {
            return *refusal;
        }
    }
    const auto resources = target.widget().action_resources(target.document());
    const pemu_actions::Resource* resource = nullptr;
    // The first resource whose find returns a match wins; later resources are not searched.
    for (const auto& candidate : resources) {
        if ((resource = candidate.find(std::get<std::string>(resource_id))) != nullptr) {
            break;
        }
    }
    if (resource == nullptr) {
        return Refusal{"unknown_resource",
                       fmt::format("no resource \"{}\"", std::get<std::string>(resource_id))};
    }
    const pemu_actions::ActionSpec* spec = resource->find_action(std::get<std::string>(action_id));
    if (spec == nullptr) {
        return Refusal{"unknown_action", fmt::format("resource \"{}\" has no action \"{}\"", resource->id(),
                                                     std::get<std::string>(action_id))};
    }
    // The spec checks and encodes the arguments, and its error code reaches the client as it
    // stands.
    auto encoded = spec->encode(std::get<pemu_actions::ActionArgs>(args));
    if (!encoded) {
        return Refusal{encoded.error().code, encoded.error().message};
    }
    // An action spec with an operation type is a typed operation for the widget; any other
    // encoded action edits the document through the action host.
    if (const auto type = spec->operation_type()) {
        return run_typed_operation(target, extras.operations, *type, *encoded);
    }
    return dispatch_document_action(target, *encoded, spec->title());
}

Json poll_answer(const PollOutcome& outcome) {
    // Each poll outcome maps to one outcome word; failed also carries a code and a message, and
    // cancelled a message.
    return std::visit(
        support::Overloaded{
            [](const op::NothingYet&) {
                return Json{{"outcome", "nothing_yet"}};
            },
            [](const op::Completed&) {
                return Json{{"outcome", "completed"}};
            },
            [](const op::Failed& failed) {
                return Json{{"outcome", "failed"}, {"code", failed.code}, {"message", failed.message}};
            },
            [](const op::Cancelled& cancelled) {
                return Json{{"outcome", "cancelled"}, {"message", cancelled.message}};
            },
        },
        outcome);
}

Answer op_poll(ControlTarget& target, const Request& request, Extras& extras) {
    auto text = text_member(request, "request");
    if (auto* refusal = std::get_if<Refusal>(&text)) {
        return *refusal;
    }
    const auto id = parse_request_id(std::get<std::string>(text));
    if (!id) {
        return invalid("\"request\" must be 32 hexadecimal digits");
    }
    // cancel defaults to false, and a null value counts as absent.
    bool cancel = false;
    if (const auto it = request.find("cancel"); it != request.end() && !it->is_null()) {
        if (!it->is_boolean()) {
            return invalid("\"cancel\" must be true or false");
        }
        cancel = it->get<bool>();
    }
    // The book is asked first; just_finished marks the poll in which the operation ended, and only
    // then is the window told its state changed.
    if (auto polled = extras.operations.poll(target.widget(), *id, cancel, OperationBook::Clock::now())) {
        if (polled->just_finished) {
            target.state_changed();
        }
        return poll_answer(polled->outcome);
    }
    // Not one the socket began, or its outcome is no longer kept: the widget may still know it.
    const PollOutcome outcome = target.widget().poll_operation(*id, cancel);
    // From the widget, NothingYet cannot be told apart from an id it never knew, so it is refused
    // as unknown.
    if (std::holds_alternative<op::NothingYet>(outcome)) {
        return Refusal{"unknown_request",
                       "no operation of that request is running, and no outcome of it is kept any more"};
    }
    // Any other outcome means the widget's operation has ended, so the window's state may have
    // changed.
    target.state_changed();
    return poll_answer(outcome);
}

/// The kind a `document` request names, or the one kind the registry knows when it names none.
std::variant<std::string, Refusal> document_kind(ControlTarget& target, const Request& request) {
    // A kind member that is present must be text, even when the registry knows only one kind.
    if (request.contains("kind")) {
        return text_member(request, "kind");
    }
    const auto kinds = target.registry().kinds();
    // With zero or several kinds there is no default. Example: a registry holding only "edit" lets
    // the request leave kind out.
    if (kinds.size() != 1) {
        return invalid("\"kind\" must be given: the window knows more than one document action kind");
    }
    return kinds.front();
}

Answer op_document(ControlTarget& target, const Request& request, Extras&) {
    auto kind = document_kind(target, request);
    if (auto* refusal = std::get_if<Refusal>(&kind)) {
        return *refusal;
    }
    const auto it = request.find("payload");
    if (it == request.end() || !(it->is_string() || it->is_object())) {
        return invalid("\"payload\" must be a JSON object or its text");
    }
    // An object payload is turned back into text with bytes that are not UTF-8 replaced, so the
    // dump cannot throw; a string payload is passed as it stands.
    const std::string payload = it->is_string() ? it->get<std::string>()
                                                : it->dump(-1, ' ', false, Request::error_handler_t::replace);
    return dispatch_document_action(target, pemu_actions::EncodedAction{std::get<std::string>(kind), payload},
                                    "Document action");
}

/// Parses JSON the window produced itself; a widget that answered something unreadable is
/// refused rather than passed on.
std::optional<Json> parse_own_json(const std::string& text) {
    // With exceptions off, bad input gives a discarded value instead of throwing.
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

Answer op_tree(ControlTarget& target, const Request&, Extras&) {
    const auto root = target.widget().accessibility_node();
    // A widget without an accessibility node answers with a null tree rather than a refusal.
    if (!root) {
        return Json{{"tree", nullptr}};
    }
    auto tree = parse_own_json(access_tree_json(*root));
    if (!tree) {
        return Refusal{"invalid_data", "the accessibility tree is not valid JSON"};
    }
    return Json{{"tree", std::move(*tree)}};
}

Answer op_act(ControlTarget& target, const Request& request, Extras&) {
    auto node = text_member(request, "node");
    auto kind_name = text_member(request, "kind");
    for (const Refusal* refusal : {std::get_if<Refusal>(&node), std::get_if<Refusal>(&kind_name)}) {
        if (refusal != nullptr) {
            return *refusal;
        }
    }
    // The kind name must map to a known semantic action before the node is used.
    const auto kind = semantic_action_from_name(std::get<std::string>(kind_name));
    if (!kind) {
        return Refusal{"unknown_action_kind",
                       fmt::format("\"{}\" is not a semantic action", std::get<std::string>(kind_name))};
    }
    SemanticAction action{*kind, {}};
    // value is optional, but when present it must be text.
    if (request.contains("value")) {
        auto value = text_member(request, "value");
        if (auto* refusal = std::get_if<Refusal>(&value)) {
            return *refusal;
        }
        action.value = std::get<std::string>(value);
    }
    const bool handled = target.widget().semantic_action(std::get<std::string>(node), action);
    if (handled) {
        target.state_changed();
    }
    // An action the widget did not handle still answers ok, with handled set to false.
    return Json{{"handled", handled}};
}

Answer op_inspect(ControlTarget& target, const Request& request, Extras&) {
    auto topic = text_member(request, "topic");
    if (auto* refusal = std::get_if<Refusal>(&topic)) {
        return *refusal;
    }
    // A topic the widget does not offer comes back empty and is refused as not_available.
    const auto data = target.widget().inspect(std::get<std::string>(topic));
    if (!data) {
        return Refusal{"not_available",
                       fmt::format("the window offers no \"{}\"", std::get<std::string>(topic))};
    }
    auto parsed = parse_own_json(*data);
    if (!parsed) {
        return Refusal{"invalid_data",
                       fmt::format("the window's \"{}\" is not valid JSON", std::get<std::string>(topic))};
    }
    return Json{{"data", std::move(*parsed)}};
}

Answer op_screenshot(ControlTarget& target, const Request& request, Extras& extras) {
    // The window opens no path a client names: it would follow links there, and opening a FIFO
    // waits for a reader. The client passes the open file with the request instead.
    if (extras.descriptors.size() != 1) {
        // Naming a path changes only the message, which points the client to passing the open
        // file.
        return invalid(request.contains("path")
                           ? "the window opens no path: pass the open file with the request (SCM_RIGHTS)"
                           : "a screenshot request carries exactly one open file (SCM_RIGHTS)");
    }
    // The picture is rendered before the file is handed over; a failed render leaves the
    // descriptor with the line.
    auto picture = target.render_screenshot();
    if (!picture) {
        return Refusal{"screenshot_failed", picture.error()};
    }
    auto writer = ScreenshotWriter::take(std::move(extras.descriptors.front()), std::move(*picture));
    if (!writer) {
        return Refusal{"screenshot_failed", writer.error()};
    }
    // No text yet: reply_to turns this into a pending screenshot that carries the request id.
    return Deferred{std::move(*writer)};
}

using Handler = Answer (*)(ControlTarget&, const Request&, Extras&);

struct Op {
    std::string_view name;
    Handler handler;
};

// The op names a request may use; run_request compares them in this order and runs the first
// match.
constexpr std::array kOps{
    Op{"hello", op_hello}, Op{"resources", op_resources}, Op{"do", op_do},
    Op{"poll", op_poll},   Op{"document", op_document},   Op{"tree", op_tree},
    Op{"act", op_act},     Op{"inspect", op_inspect},     Op{"screenshot", op_screenshot},
};

Answer run_request(ControlTarget& target, const Request& request, Extras& extras) {
    const auto op = request.find("op");
    if (op == request.end() || !op->is_string()) {
        return invalid("\"op\" must be a string");
    }
    // The op is known to be a string here, so a reference avoids copying it.
    const auto& name = op->get_ref<const std::string&>();
    for (const auto& candidate : kOps) {
        if (candidate.name == name) {
            return candidate.handler(target, request, extras);
        }
    }
    return Refusal{"unknown_op", fmt::format("unknown op \"{}\"", name)};
}

std::string answer_text(const Json& id, Refusal refusal) {
    Json out = Json::object();
    // Members are written as id, ok, error, and ordered_json keeps that order in the text.
    out["id"] = id;
    out["ok"] = false;
    out["error"] = Json{{"code", std::move(refusal.code)}, {"message", std::move(refusal.message)}};
    return dump(out);
}

std::string answer_text(const Json& id, Json answer) {
    Json out = Json::object();
    out["id"] = id;
    out["ok"] = true;
    // The answer's members sit at the top level after id and ok, not nested under another member.
    for (auto& [key, value] : answer.items()) {
        out[key] = std::move(value);
    }
    std::string text = dump(out);
    // The limit applies to the final text; an answer that is too long is replaced by a refusal
    // that keeps the same id.
    if (text.size() > kMaxAnswerBytes) {
        return answer_text(id, Refusal{"answer_too_large",
                                       fmt::format("the answer of {} bytes is longer than the {} bytes an "
                                                   "answer may have",
                                                   text.size(), kMaxAnswerBytes)});
    }
    return text;
}

Reply reply_to(const Json& id, Answer answer) {
    // A deferred screenshot gets no text now; the pending entry keeps the id for
    // screenshot_answer.
    if (auto* deferred = std::get_if<Deferred>(&answer)) {
        return Reply{{}, PendingScreenshot{std::move(deferred->writer), id}};
    }
    if (auto* refusal = std::get_if<Refusal>(&answer)) {
        return Reply{answer_text(id, std::move(*refusal)), std::nullopt};
    }
    return Reply{answer_text(id, std::move(std::get<Json>(answer))), std::nullopt};
}

/// The request's id as the answer echoes it; none when it is not an integer.
std::optional<Json> request_id(const Request& request) {
    const auto it = request.find("id");
    if (it == request.end()) {
        // A request without an id is answered with id null.
        return Json(nullptr);
    }
    // Unsigned is tested first because is_number_integer is also true for unsigned values, so an
    // id above INT64_MAX keeps its value.
    if (it->is_number_unsigned()) {
        return Json(it->get<std::uint64_t>());
    }
    if (it->is_number_integer()) {
        return Json(it->get<std::int64_t>());
    }
    // A fraction, a string or any other type refuses the request.
    return std::nullopt;
}

/// Requests nest a few levels; anything deeper is refused before it is parsed, because writing
/// a deeply nested value back out (a document payload given as an object) recurses per level.
constexpr int kMaxNesting = 64;

/// The deepest nesting of arrays and objects in `line`, counted outside strings, stopping as
/// soon as it passes kMaxNesting.
int nesting_depth(std::string_view line) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    // Example: {"a":[1,{"b":"]"}]} reaches depth 3; the ] inside the string is skipped because
    // quotes and backslash escapes are tracked.
    for (const char c : line) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // The scan stops once the limit is passed, because the caller only compares the result
            // against kMaxNesting.
            if (deepest > kMaxNesting) {
                break;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

} // namespace

Reply answer_request(ControlTarget& target, OperationBook& operations, RequestLine line) {
    // The depth check runs on the raw text, before the parser sees it.
    if (nesting_depth(line.text) > kMaxNesting) {
        // Refusals made before an id is known carry id null.
        return reply_to(nullptr, invalid(fmt::format("a request nests at most {} levels", kMaxNesting)));
    }
    const Request request = Request::parse(line.text, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        return reply_to(nullptr, invalid("a request is one JSON object on one line"));
    }
    const auto id = request_id(request);
    if (!id) {
        // An id of the wrong type cannot be echoed, so this refusal also carries null.
        return reply_to(nullptr, invalid("\"id\" must be an integer"));
    }
    // Extras borrows the line's descriptors, and handlers may move some of them out while the line
    // lives through this call.
    Extras extras{operations, line.descriptors};
    return reply_to(*id, run_request(target, request, extras));
}

std::string screenshot_answer(const nlohmann::ordered_json& id, const support::Result<void>& written) {
    // Called once the writer is done: an empty ok answer, or screenshot_failed with the write
    // error.
    if (!written) {
        return answer_text(id, Refusal{"screenshot_failed", written.error()});
    }
    return answer_text(id, Json::object());
}

std::string line_too_long_answer() {
    // The line was never parsed, so the answer's id is null.
    return answer_text(Json(nullptr),
                       Refusal{"line_too_long", fmt::format("a request line is limited to {} bytes",
                                                            ClientConnection::kMaxLineBytes)});
}

} // namespace pemu_ui::control
