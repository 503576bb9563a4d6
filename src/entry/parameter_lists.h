/* The parameter lists of the export table as lists of their kinds, first
 * parameter first, for the C preprocessor: PARAMETERS_I_D(EACH) expands to
 * EACH(I) EACH(D). Shared by the assembly glue and by C++. */
#pragma once

#define PARAMETERS_NONE(EACH)
#define PARAMETERS_I(EACH) EACH(I)
#define PARAMETERS_I_I(EACH) EACH(I) EACH(I)
#define PARAMETERS_I_D(EACH) EACH(I) EACH(D)
#define PARAMETERS_I_P(EACH) EACH(I) EACH(P)
#define PARAMETERS_I_F(EACH) EACH(I) EACH(F)
#define PARAMETERS_R(EACH) EACH(R)
#define PARAMETERS_R_D(EACH) EACH(R) EACH(D)
#define PARAMETERS_R_R(EACH) EACH(R) EACH(R)

/* Stack bytes a parameter of each kind takes on i386, by convention: in
 * NATIVE only doubles travel on the stack. An entry routine removes the sum
 * over its parameters. */
#define I386_STACK_BYTES_NATIVE_I 0
#define I386_STACK_BYTES_NATIVE_P 0
#define I386_STACK_BYTES_NATIVE_D 8
#define I386_STACK_BYTES_NATIVE_R 8
#define I386_STACK_BYTES_STD_I 4
#define I386_STACK_BYTES_STD_P 4
#define I386_STACK_BYTES_STD_F 4
#define I386_STACK_BYTES_STD_D 8
#define I386_STACK_BYTES_STD_R 8

#define I386_ADD_NATIVE(kind) +I386_STACK_BYTES_NATIVE_##kind
#define I386_ADD_STD(kind) +I386_STACK_BYTES_STD_##kind
#define I386_STACK_BYTES(convention, parameters) (0 PARAMETERS_##parameters(I386_ADD_##convention))
