import Foo

/// Adds.
@discardableResult
func add() {
}

func sub() {
