/* Stands in for a module directory that has no sources yet. */
typedef int qz_empty_module_t;
