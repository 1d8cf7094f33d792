#pragma once

namespace remote::app {

/// The List page's row sizes for one text scale. The defaults are those of scale 1 until the
/// first frame measures the real ones; the shell keeps the last measured set so that keyboard
/// selection can scroll a row into view with the sizes that were painted.
struct RowMetrics {
    double text_scale = 0.0; ///< 0 until measured, so the first frame always measures
    double name_block = 39;
    double detail_block = 17;
    double button_height = 32;
    double action_width = 100;
    double edit_width = 76;
    double text_height = 72;
    double row_wide = 72;
    double row_stacked = 116;

    [[nodiscard]] double row_height(bool stacked) const { return stacked ? row_stacked : row_wide; }
};

} // namespace remote::app
