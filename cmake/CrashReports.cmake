# What a test program prints when it crashed, as CTest failure expressions: such a test fails
# whatever its status, and the test command never runs it a second time (scripts/lib/ctest.sh,
# which also reads these texts in the output of a test that sets no expression).
# A sanitizer's report: AddressSanitizer and LeakSanitizer, UndefinedBehaviorSanitizer,
# ThreadSanitizer (the Linux builds).
set(QZ_SANITIZER_REPORTS "==[0-9]+==ERROR: ;: runtime error: ;WARNING: ThreadSanitizer: ")
# Wine's report of a crash (its debugger's, and its own where the debugger does not run); the
# program may end with status 0 after it.
set(QZ_WINE_CRASH_REPORTS "Unhandled exception: ;wine: Unhandled ")
