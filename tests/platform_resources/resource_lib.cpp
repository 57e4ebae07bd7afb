// A shared library that carries its own resource, to show lookups across modules.
int resourceLibraryMarker() { return 42; }
