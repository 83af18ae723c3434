// Filled in with the stemmers.
