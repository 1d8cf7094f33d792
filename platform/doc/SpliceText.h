#pragma once

#include <string_view>

#include "platform/doc/Document.h"

namespace pemu_ui::doc {

/// Sets the content of text object `text` to `new_content` by writing only the difference:
/// the common prefix and suffix (counted in Unicode scalar values) are kept and the middle is
/// replaced with one splice. Writes nothing when the content is already equal. Fails, changing
/// nothing, when `text` is not a text object or `new_content` is not valid UTF-8.
/// Thread: the document's (UI) thread.
support::Result<void> splice_text_diffed(Document& document, const ObjId& text,
                                         std::string_view new_content);

} // namespace pemu_ui::doc
