// A library carrying a DTD of its own, to show the lookup across loaded modules.
int domTestDtdLibraryMarker() { return 7; }
