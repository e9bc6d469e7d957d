// The gzip-compressed report font, embedded by the assembler from the build
// folder: ORVANEL_REPORT_FONT_GZ names the compressed file.

#include <cstddef>
#include <cstdint>

#ifndef ORVANEL_REPORT_FONT_GZ
#error "ORVANEL_REPORT_FONT_GZ must name the compressed report font"
#endif

asm(".section .rodata\n"
    ".balign 16\n"
    ".global orvanel_report_font_gz_begin\n"
    "orvanel_report_font_gz_begin:\n"
    ".incbin \"" ORVANEL_REPORT_FONT_GZ "\"\n"
    "orvanel_report_font_gz_end:\n"
    ".balign 8\n"
    ".global orvanel_report_font_gz_size\n"
    "orvanel_report_font_gz_size:\n"
    ".quad orvanel_report_font_gz_end - orvanel_report_font_gz_begin\n"
    ".previous\n");
