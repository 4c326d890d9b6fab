// Nothing: the library only carries the tests' precompiled headers.
