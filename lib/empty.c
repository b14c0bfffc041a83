/* The deliverables are made of their module libraries. */
typedef int qv_lib_translation_unit_not_empty;
