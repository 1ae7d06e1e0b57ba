# CTest reads this once it has listed the tests.

# Wine loads its own build of a system library even where a folder that is searched first holds a file of that
# name; this test needs the file taken, as Windows takes it.
set_tests_properties(InteractiveTest.TheDataBoxIsTheSystemsOwnWhateverTheHostsFoldersHold PROPERTIES
                     ENVIRONMENT_MODIFICATION "WINEDLLOVERRIDES=string_prepend:riched32=n,b\;")

# A clock five and a half hours ahead of UTC, given in full so that no zone database is needed: a stamp in UTC
# and one in local time then differ.
set_tests_properties(DebugLogTest.TheDebugTypeChoosesWhatGoesToTheDebugger PROPERTIES
                     ENVIRONMENT "TZ=XST-5:30")
