/* The chemistry's C function for a CSV's text as another language calls it:
 * its JSON, and a sentence for what it refuses. */
#include "chemistry/c_api.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

struct abi_case {
    const char *name;
    const char *csv;
    /* NAN here, with 0 protons, means unknown amounts and still gets an answer, with a null
       concentration; -5 is refused with an error. */
    double sample_ml;
    int protons;
    const char *use_point;
    const char *method;
    /* Searched for with strstr, so spacing and wording must match the JSON exactly, though the
       text may stop mid-sentence. */
    const char *expected; /* a part of the answer */
};

/* Semicolons part the columns because the comma is the decimal sign: 8,5;5,51 is 8.5 ml at pH
   5.51. The only steep rise is around 10 ml, so asking for point 2 finds nothing. */
static const char CURVE[] =
    "ml;pH\n0;2,88\n1;3,81\n2;4,16\n3;4,39\n4;4,58\n5;4,76\n6;4,94\n7;5,13\n8;5,36\n8,5;5,51\n9;5,71\n"
    "9,5;6,04\n10;8,81\n10,5;11,55\n11;11,84\n11,5;12,01\n12;12,12\n13;12,28\n14;12,39\n15;12,47\n";

int main(void)
{
    const struct abi_case cases[] = {
        {"a curve", CURVE, 10.0, 1, NULL, NULL, "\"direction\": \"rising\""},
        {"its concentration", CURVE, 10.0, 1, NULL, "gran", "\"method\": \"gran\""},
        {"unknown amounts", CURVE, NAN, 0, NULL, NULL, "\"analyte_molar\": null"},
        {"a point not found", CURVE, 10.0, 1, "2", NULL, "\"analyte_molar\": null"},
        {"a bad point", CURVE, 10.0, 1, "2-3", NULL, "{\"error\": \"the point to use is K or K-J"},
        {"a bad method", CURVE, 10.0, 1, NULL, "spline", "{\"error\": \"the method is"},
        {"an absurd volume", CURVE, -5.0, 1, NULL, NULL, "{\"error\": \"the sample's volume"},
        {"decimal commas between commas", "ml,ph\n0,5,3,25\n", 10.0, 1, NULL, NULL,
         "{\"error\": \"row 2: 4 numbers under 2 columns: decimal commas"},
        {"no text", NULL, 10.0, 1, NULL, NULL, "{\"error\": \"no CSV text\"}"},
    };
    int failed = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const struct abi_case *c = &cases[i];
        char *json = vantrel_analyze_json(c->csv, c->sample_ml, 0.1, c->protons, c->use_point, c->method);
        /* The null test comes first because strstr must not be given a null pointer. */
        if (json == NULL || strstr(json, c->expected) == NULL) {
            fprintf(stderr, "%s: expected %s in %s\n", c->name, c->expected, json ? json : "(null)");
            /* The loop goes on, so one run reports every failing case; the flag becomes the exit
               status. */
            failed = 1;
        }
        /* Released only after the failure message has printed it. */
        vantrel_free_text(json);
    }
    if (!failed)
        printf("every answer as expected\n");
    return failed;
}
