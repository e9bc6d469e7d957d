/*
 * Parses font bytes held in memory with FreeType and hands back a glyph's points, tags, contour
 * ends and advance as plain values that compare with ==. The face reads the caller's bytes in
 * place, so the vector must outlive the FreeTypeFace.
 */
#pragma once

// FreeType as an independent reader of the fonts the tests make.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace orvanel::test {

struct GlyphOutline {
  std::vector<std::pair<long, long>> points;
  std::vector<char> tags;
  std::vector<short> contour_ends;
  long advance = 0;
  bool operator==(const GlyphOutline&) const = default;
};

class FreeTypeFace {
 public:
  explicit FreeTypeFace(const std::vector<std::uint8_t>& bytes) {
    if (FT_Init_FreeType(&lib_) != 0) return;
    // A failed open puts face_ back to null, the state that outline() and the destructor test for.
    if (FT_New_Memory_Face(lib_, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face_) != 0) face_ = nullptr;
  }
  ~FreeTypeFace() {
    // The face goes first, because FT_Done_FreeType also frees the faces of its library.
    if (face_ != nullptr) FT_Done_Face(face_);
    if (lib_ != nullptr) FT_Done_FreeType(lib_);
  }
  FreeTypeFace(const FreeTypeFace&) = delete;
  FreeTypeFace& operator=(const FreeTypeFace&) = delete;

  // None when FreeType refuses the font.
  FT_Face face() const { return face_; }

  // The unscaled outline and advance.
  std::optional<GlyphOutline> outline(FT_UInt glyph) const {
    if (face_ == nullptr || FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE) != 0) return std::nullopt;
    // The next load reuses this glyph slot, so its arrays are copied out.
    const FT_Outline& o = face_->glyph->outline;
    GlyphOutline out;
    for (int i = 0; i < o.n_points; ++i) out.points.emplace_back(o.points[i].x, o.points[i].y);
    out.tags.assign(o.tags, o.tags + o.n_points);
    out.contour_ends.assign(o.contours, o.contours + o.n_contours);
    out.advance = face_->glyph->metrics.horiAdvance;
    return out;
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

}  // namespace orvanel::test
