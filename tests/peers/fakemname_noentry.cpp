// A master-name plug-in without its entry point, for the tests.
extern "C" __attribute__((visibility("default"))) int qzb_other_entry(void)
{
    return 0;
}
