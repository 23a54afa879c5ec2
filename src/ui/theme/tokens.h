/*
 * Plain structs of values set where they are declared, gathered into one Tokens aggregate. TOKENS
 * is its constexpr default instance, and the theme functions take it as their default argument, so
 * a caller can pass a changed copy instead.
 */
#pragma once

// The design tokens: every colour, spacing step, radius, font and size of the
// program's one dark look.
namespace tamsel::theme {

// Each value is a pointer to a string literal that the theme turns into a QColor. Copies of a
// Tokens share the same literals, which live for the whole run.
struct Colors {
  const char* base_900 = "#121416";
  const char* base_800 = "#1a1d20";
  const char* base_700 = "#212529";
  const char* base_600 = "#2a2f34";
  const char* base_500 = "#343a40";
  const char* line_900 = "#0d0f11";
  const char* line_700 = "#343a40";
  const char* text_100 = "#e9ecef";
  const char* text_300 = "#adb5bd";
  const char* text_500 = "#6c757d";
  const char* accent_500 = "#3d8bfd";
  const char* accent_600 = "#2f6fd0";
  const char* accent_200 = "#8bb9ff";
  const char* select_bg = "#2b4a78";
  const char* select_bg_inactive = "#2a2f34";
  const char* warning = "#d9a227";
  const char* danger = "#e05252";
  const char* success = "#3fb950";
};

struct Space {
  int xs = 2;
  int sm = 4;
  int md = 8;
  int lg = 12;
  int xl = 16;
  int xxl = 24;
};

struct Radius {
  int control = 2;
  int panel = 4;
};

// The family strings are lists written in style sheet syntax, quotes included, so they are meant
// to be inserted into a rule as they stand.
struct Type {
  const char* ui_family = R"("Inter", "Segoe UI", "SF Pro Text", "Noto Sans", sans-serif)";
  const char* mono_family = R"("JetBrains Mono", "Consolas", "Menlo", monospace)";
  int ui_size = 13;
  int small_size = 11;
  int mono_size = 12;
};

struct Metrics {
  int row_height = 22;
  int control_height = 26;
  int border = 1;
};

struct Tokens {
  Colors color;
  Space space;
  Radius radius;
  Type type;
  Metrics metrics;
};

// Constexpr is possible because every member has a constant initialiser. Being inline, each file
// that includes this header refers to the same object.
inline constexpr Tokens TOKENS{};

} // namespace tamsel::theme
