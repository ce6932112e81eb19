# Which symbols the shared library exports. On Linux hidden visibility leaves
# only the TVK_API functions.
