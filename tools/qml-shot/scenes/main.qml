import Veloran

// The application window itself, over the state the shooter stores.
Main {}
