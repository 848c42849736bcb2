#pragma once

class Database;

// Creates the catalogue tables and, when they are empty, fills them with a deterministic sample catalogue
// (about 30,000 stations) in one transaction, then its indexes. Icons take one of `iconColours` colour numbers.
// Returns the number of stations added.
int seedCatalogue(const Database &db, unsigned long long seed, unsigned iconColours);
