#pragma once

#include <string>

#include "platform/doc/Document.h"

namespace doc_test {

/// A canonical text of the whole visible document (maps in key order, texts, scalars with
/// their types), so two replicas can be compared in one assertion.
std::string dump(const pemu_ui::doc::Document& document);

/// The number of operations of `action` in `change`.
std::size_t count_ops(const pemu_ui::doc::Change& change, pemu_ui::doc::OpAction action);

} // namespace doc_test
