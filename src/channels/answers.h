/* The numbers the operations of absent.cpp answer, as plain preprocessor
 * constants that C++ and the entry glue (src/entry/glue_*.S) both read. The
 * glue hands the floating ones back itself, without calling the operation:
 * each is a whole number within 16 signed bits, exact as a single and as a
 * double, so loading it onto the x87 or converting it into an SSE register
 * raises no exception and reads no rounding, precision or flush setting.
 * ANSWER_<operation> for each operation that answers a number; the texts
 * below. */
#pragma once

/* "No value or not available". */
#define NO_VALUE_NUMBER (-777)

#define ANSWER_sa NO_VALUE_NUMBER
#define ANSWER_sad NO_VALUE_NUMBER
#define ANSWER_rsa NO_VALUE_NUMBER
#define ANSWER_rsad NO_VALUE_NUMBER
#define ANSWER_eb NO_VALUE_NUMBER
#define ANSWER_sb NO_VALUE_NUMBER
/* 0, not NO_VALUE like its siblings: hosts have always read back this
 * answer. */
#define ANSWER_rsb 0

/* The texts that some operations answer whatever they are given, named by
 * their symbols (C linkage, hidden in the library), which the glue hands
 * back itself: TEXT_ANSWER_<operation>. */
#define EMPTY_TEXT_SYMBOL vantrel_empty_text
#define TITLE_SYMBOL vantrel_title
#define DESCRIPTION_SYMBOL vantrel_description

#define TEXT_ANSWER_nsa EMPTY_TEXT_SYMBOL
#define TEXT_ANSWER_nsad EMPTY_TEXT_SYMBOL
#define TEXT_ANSWER_neb EMPTY_TEXT_SYMBOL
#define TEXT_ANSWER_nsb EMPTY_TEXT_SYMBOL
#define TEXT_ANSWER_titre TITLE_SYMBOL
#define TEXT_ANSWER_detail DESCRIPTION_SYMBOL

/* PSAD answers sad's number in a cell of its own, which the glue fills
 * itself: CELL_ANSWER_<operation> names the cell's symbol (C linkage,
 * hidden), ANSWER_BITS_<operation> the number as a double's bits
 * (entry/forms.cpp checks them against ANSWER_sad). */
#define PSAD_CELL_SYMBOL vantrel_psad_cell
#define CELL_ANSWER_sad PSAD_CELL_SYMBOL
#define ANSWER_BITS_sad 0xc088480000000000
