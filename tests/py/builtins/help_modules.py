# help("modules"): all 74 built-in names (regular and extensible) sorted down
# four columns of 18 characters, 19 rows with 17 names in the last column.
help("modules")
